/*
 * Drives the scoreboard driver through a whole main window and checks which commands leave it, in
 * what order and how often. window() saves LED settings, builds the window with a recording sender
 * and loads two riders; run() answers modal dialogs and calls a hook while the preview or protocol
 * window is open. Tests change the round or the settings, move the fake clock, call
 * refresh_led_display() as the tick and compare take() or the display state. Result cycles start
 * from the event loop, so events are processed before one is read. The last test uses the real
 * sender over a fake controller library.
 */
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include "common/clock.h"
#include "gui/main_window/main_window.h"
#include "gui/displays/scoreboard_driver.h"
#include "gui/led/led_preview.h"
#include "gui/look/screenshot.h"
#include "gui/main_window/system_overview.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "led/fake_hdsdk_client.h"
#include "led/huidu_sdk.h"
#include "led/led_display_state.h"
#include "led/render_led_frame.h"
#include "main_window_fixture.h"
#include "recording_scoreboard_sender.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

TEST(ScoreboardCountdownText, RoundsTheRemainingSecondsUpAndNeverGoesBelowZero)
{
    const QDateTime now(QDate(2026, 5, 1), QTime(10, 0, 0));
    struct Case
    {
        qint64 ahead_ms;
        const char* text;
    };
    // Part of a second counts as a whole one: 3725200 ms is 3725.2 s, rounded up to 3726 s, which
    // is 1 h 2 min 6 s. A start already past gives zero, and hours do not wrap at a day: 90000 s
    // is 25 hours.
    const Case cases[] = {
        {3725200, "01:02:06"}, {-5000, "00:00:00"}, {0, "00:00:00"}, {1, "00:00:01"}, {90000000, "25:00:00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(displays::led_competition_countdown_text(now.addMSecs(c.ahead_ms), now).toStdString(),
                  c.text);
    }
}

// The window with the scoreboard on (96 x 16), the real driver and a sender that records every call, on a
// clock only the test moves; two riders.
class ScoreboardWindow : public vyx::test::MainWindowFixture
{
protected:
    // Can be called several times in one test. The settings are written before the window is
    // built, so it starts with them, and configure runs after the defaults and can override them.
    // An empty configure is skipped.
    MainWindow& window(const std::function<void(app::SettingsStore&)>& configure = {})
    {
        // The old window goes first, so it is not alive while the settings it was built with are
        // rewritten and the driver is replaced.
        window_ptr.reset();
        vyx::led::LedSettings defaults;
        defaults.enabled = true;
        defaults.host = "10.1.1.1";
        defaults.save(*settings);
        if (configure)
            configure(*settings);
        MainWindowDeps d = deps();
        d.clock = &clock;
        d.led_sender_factory = vyx::test::recording_sender_factory(sent);
        // A new driver for each window; the test keeps a share of it to call it directly. A driver
        // pointer taken before this call belongs to the old window.
        driver = std::make_shared<displays::WindowScoreboardDriver>();
        d.services.scoreboard = driver;
        d.dialog_runner = [this](QDialog& dialog) { return run(dialog); };
        MainWindow& w = build(std::nullopt, std::move(d));
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Bo", "H-2", "Főnix", "Klub", "");
        w.competition.load_startlist({first, second});
        // Drops what building the window and loading the list sent, so a test starts from an empty
        // log.
        sent->clear();
        return w;
    }

    // Answers the dialogs by type. The setup is accepted so that opening the protocol goes on; the
    // preview and the protocol window run their hook, if one is set, and then close as rejected.
    // The hook is thus the only time a test has the protocol window open.
    int run(QDialog& dialog)
    {
        if (qobject_cast<protocol::ProtocolSetupDialog*>(&dialog))
            return QDialog::Accepted;
        if (auto* preview = qobject_cast<protocol::CompetitionStartPreviewDialog*>(&dialog)) {
            if (inside_preview)
                inside_preview(*preview);
            return QDialog::Rejected;
        }
        if (auto* protocol = qobject_cast<protocol::ProtocolWidget*>(&dialog)) {
            // Counted even without a hook, so a test can show that the protocol window was really
            // reached.
            ++protocol_runs;
            if (inside_protocol)
                inside_protocol(*protocol);
            return QDialog::Rejected;
        }
        return QDialog::Rejected;
    }

    // Empties the log as it reads it, so the next call returns only what was sent since.
    Commands take()
    {
        Commands out = sent->commands();
        sent->clear();
        return out;
    }

    // Draws the expected picture at the size the window uses, so bitmaps can be compared as a
    // whole.
    vyx::led::MonoBitmap rendered(const vyx::led::LedFrame& frame) const
    {
        return vyx::led::render_led_frame(frame, 96, 16);
    }

    common::FakeClock clock;
    std::shared_ptr<vyx::test::ScoreboardSendLog> sent = std::make_shared<vyx::test::ScoreboardSendLog>();
    std::shared_ptr<displays::WindowScoreboardDriver> driver;
    std::function<void(protocol::CompetitionStartPreviewDialog&)> inside_preview;
    std::function<void(protocol::ProtocolWidget&)> inside_protocol;
    int protocol_runs = 0;
    models::RiderPtr first;
    models::RiderPtr second;
    // The method window() hides the base class member of the same name; this reference keeps the
    // owning pointer within reach.
    std::unique_ptr<MainWindow>& window_ptr = MainWindowFixture::window;
};

TEST_F(ScoreboardWindow, ARoundSendsEachChangeOnceFromBellToResultCycle)
{
    MainWindow& w = window();
    // The index counts from 0, so 1 is the second rider, Bo.
    w.competition.current_index = 1;
    struct Step
    {
        const char* name;
        std::function<void()> act;
        Commands expected;
    };
    // The steps build on one another and share one clock; they cannot be reordered or run alone.
    // An empty command list means that nothing may be sent.
    const Step steps[] = {
        {"the rider's name fits beside its number: it stands still",
         [&] { w.session().round().set_display_rider(second); },
         {"static 96x16 'Bo' order 2"}},
        {"the bell keeps the same name programme running", [&] { w.session().round().ring_bell(); }, {}},
        {"a repeated tick sends nothing", [&] { driver->refresh_led_display(); }, {}},
        {"after 6 s the countdown's whole seconds",
         [&] {
             // The name keeps its place for 6 s after the bell, so 6.2 s is just past that and the
             // countdown takes over.
             clock.advance(6200ms);
             w.session().round().update_countdown();
             driver->refresh_led_display();
         },
         {"bitmap"}},
        {"the same second is not sent again",
         [&] {
             // From 6.2 s to 6.5 s the countdown stays within one whole second, so its picture
             // does not change.
             clock.advance(300ms);
             w.session().round().update_countdown();
             driver->refresh_led_display();
         },
         {}},
        {"the timing start installs the running clock, then feeds values",
         [&] {
             ASSERT_TRUE(w.session().round().start_timer());
             // The start itself sends the running programme and 0.00; the tick after 12.34 s adds
             // only the new value.
             clock.advance(12340ms);
             driver->refresh_led_display();
         },
         {"running 96x16 0.00 '2.'", "digit 0.00", "digit 12.34"}},
        {"stop and save: the final time, and again as the cycle starts afresh",
         [&] {
             w.session().round().stop_and_save_result();
             // The first bitmap comes from saving. The result cycle starts in a queued event and
             // sends its first frame, the time, once more.
             QCoreApplication::processEvents();
             driver->refresh_led_display();
         },
         {"bitmap", "bitmap"}},
        {"the cycle moves on to the faults after the switch time",
         [&] {
             // An item stands for 3 s, so 3.1 s reaches the second one. The tick is repeated to
             // show that the same frame is not sent twice.
             clock.advance(3100ms);
             driver->refresh_led_display();
             driver->refresh_led_display();
         },
         {"bitmap"}},
    };
    // Without this flag the test would pass with no step run, if the protocol window never opened.
    bool ran = false;
    inside_protocol = [&](protocol::ProtocolWidget&) {
        ran = true;
        w.competition.current_index = 1;
        // Events left from opening the protocol are handled first and their output is dropped, so
        // the first step sees only its own commands.
        QCoreApplication::processEvents();
        sent->clear();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            EXPECT_EQ(take(), step.expected);
        }
        ASSERT_EQ(w.displays_state.led_display_state->phase(), vyx::led::LedPhase::FINISHED);
        // The frames are optional: they exist only while a result cycle is set up.
        const auto& frames = w.displays_state.led_display_state->result_frames();
        ASSERT_TRUE(frames && !frames->empty());
        EXPECT_EQ(frames->front().kind, vyx::led::LedFrameKind::TIME);
    };
    w.session().protocol_session().open_protocol();
    EXPECT_TRUE(ran);
}

TEST_F(ScoreboardWindow, AHiddenRunningTimeShowsTheNameOrTheStartNumberOrNothing)
{
    struct Case
    {
        bool names;
        bool numbers;
        Commands expected;
        std::optional<int> bitmap_number; // the start number drawn alone; none: a blank bitmap
    };
    const Case cases[] = {
        {true, true, {"static 96x16 'Bo' order 2"}, std::nullopt},
        {true, false, {"static 96x16 'Bo'"}, std::nullopt},
        {false, true, {"bitmap"}, 2},
        {false, false, {"bitmap"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.names << c.numbers);
        MainWindow& w = window([&](app::SettingsStore& s) {
            s.set_value("led/show_running_time", false);
            s.set_value("led/show_rider_name", c.names);
            s.set_value("led/show_start_order", c.numbers);
            // With the countdown off, it cannot be what is shown in place of the running time.
            s.set_value("led/show_countdown", false);
        });
        w.competition.current_index = 1;
        ASSERT_TRUE(w.session().round().start_timer());
        QCoreApplication::processEvents();
        driver->refresh_led_display();
        // Copied before take() empties the log, because the last bitmap is needed further down.
        const auto log = sent->entries;
        ASSERT_FALSE(log.empty());
        Commands commands = take();
        // The start may show the name first (running phase entered from a name); the last output counts.
        EXPECT_EQ(commands.back(), c.expected.back());
        // An empty mode means that no running clock is installed on the controller.
        EXPECT_EQ(driver->digit_mode(), "");
        if (c.expected.back() == "bitmap") {
            // A frame left at its defaults draws blank. With a start order but no name it draws
            // the number alone, as expected for names off and numbers on.
            vyx::led::LedFrame frame;
            if (c.bitmap_number) {
                frame.kind = vyx::led::LedFrameKind::RIDER_NAME;
                frame.start_order = c.bitmap_number;
            }
            EXPECT_EQ(log.back().bitmap, rendered(frame));
        }
        clock.advance(5s);
        driver->refresh_led_display();
        EXPECT_EQ(take(), Commands{}) << "nothing changed, nothing sent";
    }
}

TEST_F(ScoreboardWindow, NamesMoveOnlyWhenTheyDoNotFitBesideTheirStartNumber)
{
    MainWindow& w = window();
    // 12 gives the order box min(96 div 3, 8 x 3 + 4) + 2 = 30 pixels, 66 left for the name.
    EXPECT_FALSE(driver->led_name_requires_scroll("Bo", 12));
    EXPECT_TRUE(driver->led_name_requires_scroll("Szentgyörgyvölgyi Kristóf Bertalan", 12));
    // Both sides are compared rather than set to a fixed answer, since the width of the text
    // depends on the font. With number 12 the driver has to measure against 66 pixels, and without
    // a number against the full 96.
    EXPECT_TRUE(displays::native_led_text_requires_scroll(QStringLiteral("MMMMMMM"), 66, 16) ==
                driver->led_name_requires_scroll("MMMMMMM", 12));
    EXPECT_TRUE(displays::native_led_text_requires_scroll(QStringLiteral("MMMMMMM"), 96, 16) ==
                driver->led_name_requires_scroll("MMMMMMM", std::nullopt));
    (void)w;
}

TEST_F(ScoreboardWindow, TheIdlePlaylist)
{
    struct Case
    {
        const char* name;
        std::function<void(app::SettingsStore&)> configure;
        // Ticks at these offsets (seconds from the start of the playlist) and what they send.
        std::vector<std::pair<double, Commands>> ticks;
    };
    // Offsets are chosen to fall between the switch times. In the first case the blank goes out at
    // 0.0, is too recent at 0.3, is repeated at 0.6, and at 0.7 only 0.1 s has passed since then.
    const Case cases[] = {
        {"no candidate: blank, re-sent every 0.5 s",
         [](app::SettingsStore& s) { s.set_value("led/idle_show_title", false); },
         {{0.0, {"bitmap"}}, {0.3, {}}, {0.6, {"bitmap"}}, {0.7, {}}}},
        {"one candidate: no cycle",
         [](app::SettingsStore& s) { s.set_value("led/idle_switch_seconds", 1.0); },
         {{0.0, {"static 96x16 'VYX KAVRO MANAGER'"}}, {1.5, {}}, {3.0, {}}}},
        {"a custom static text of clock form shows the controller's clock",
         [](app::SettingsStore& s) {
             s.set_value("led/idle_show_title", false);
             s.set_value("led/custom_text_enabled", true);
             s.set_value("led/custom_text", "12:00:00");
             s.set_value("led/custom_text_scroll", false);
         },
         {{0.0, {"clock 96x16"}}, {10.0, {}}}},
        {"a switch time below 0.5 s cycles every 0.5 s",
         [](app::SettingsStore& s) {
             // The value is raised to 0.5 s. With two items, 0.6 s falls in the second slot (the
             // title) and 1.1 s in the third, which is the custom text again.
             s.set_value("led/idle_switch_seconds", 0.1);
             s.set_value("led/custom_text_enabled", true);
             s.set_value("led/custom_text", "Jó versenyt!");
         },
         {{0.0, {"scroll 96x16 'Jó versenyt!'"}},
          {0.3, {}},
          {0.6, {"static 96x16 'VYX KAVRO MANAGER'"}},
          {1.1, {"scroll 96x16 'Jó versenyt!'"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window(c.configure);
        double at = 0.0;
        // Ties the start of the playlist to the fake clock's present, so the offsets below count
        // from zero.
        w.displays_state.led_idle_started_at =
            std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
        for (const auto& [offset, expected] : c.ticks) {
            SCOPED_TRACE(offset);
            // Offsets are absolute, so the clock moves by the difference from the last one. The
            // cast cuts fractions: 0.7 - 0.6 comes out just under 0.1 and moves the clock 99 ms.
            // Offsets therefore must not sit exactly on a switch time.
            clock.advance(std::chrono::milliseconds(static_cast<int>((offset - at) * 1000.0)));
            at = offset;
            driver->refresh_led_display();
            EXPECT_EQ(take(), expected);
        }
    }
}

TEST_F(ScoreboardWindow, ThePreviewMirrorSendsARepeatedCountdownTextOnce)
{
    MainWindow& w = window();
    std::vector<bool> answers;
    inside_preview = [&](protocol::CompetitionStartPreviewDialog&) {
        sent->clear();
        // Four texts give three bitmaps: the repeated one is skipped, and the empty one is sent as
        // a picture of its own.
        for (const char* text : {"00:10:00", "00:10:00", "00:09:59", ""})
            answers.push_back(driver->show_small_led_competition_start_countdown(QString::fromUtf8(text)));
        driver->refresh_led_display();
        EXPECT_EQ(take(), (Commands{"bitmap", "bitmap", "bitmap"})) << "the tick leaves the preview alone";
    };
    bool name_back = false;
    inside_protocol = [&](protocol::ProtocolWidget&) {
        const auto commands = sent->commands();
        // A search from position 0 that returns 0 is a prefix test, so whatever follows the name
        // in the log entry does not matter.
        name_back = std::find_if(commands.begin(), commands.end(), [](const std::string& c) {
                        return c.rfind("scroll 96x16 'Kovács Ödön'", 0) == 0;
                    }) != commands.end();
    };
    // The name has to be up before the protocol opens; otherwise there would be nothing to bring
    // back after the preview.
    w.session().round().set_display_rider(first);
    w.session().protocol_session().open_protocol();
    // The repeated text also answers true: the answer says that the preview is in charge, not that
    // something was sent.
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true, true}));
    EXPECT_FALSE(driver->show_small_led_competition_start_countdown(QStringLiteral("00:01:00")))
        << "no preview open";
    EXPECT_TRUE(name_back) << "the name shown before the preview goes up again after it";
}

TEST_F(ScoreboardWindow, SettingsChangedWhileTheClockRunsKeepRunningOnTheNewSender)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.session().round().start_timer());
    clock.advance(2s);
    driver->refresh_led_display();
    sent->clear();
    // Writing to the store alone does not reach the driver here; apply_led_settings() makes the
    // window take the new value and change senders.
    settings->set_value("led/host", "10.1.1.2");
    w.apply_led_settings();
    clock.advance(1s);
    driver->refresh_led_display();
    const auto log = sent->entries;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].sender, 1);
    EXPECT_EQ(log[0].command, "close 10.1.1.1") << "the old connection ends before the new one starts";
    EXPECT_EQ(log[1].sender, 2);
    // The time runs on across the change: 2 s before it and 1 s after it give 3.00.
    EXPECT_EQ(log[1].command, "digit 3.00");
    EXPECT_EQ(driver->digit_mode(), "running");
}

TEST_F(ScoreboardWindow, TheRunningTimeToggleIsSavedAndFollowedAtOnce)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.session().round().start_timer());
    sent->clear();
    // The return value is the visibility now in force, not whether the call succeeded.
    EXPECT_FALSE(driver->set_led_running_time_visible(false));
    EXPECT_FALSE(vyx::led::LedSettings::load(*settings).show_running_time);
    EXPECT_EQ(driver->digit_mode(), "");
    EXPECT_TRUE(journalled("Futó pályaidő kikapcsolva"));
    sent->clear();
    EXPECT_TRUE(driver->set_led_running_time_visible(true));
    EXPECT_TRUE(vyx::led::LedSettings::load(*settings).show_running_time);
    EXPECT_EQ(driver->digit_mode(), "running");
    // Only the start of the last command is compared, as the value behind it is not the point
    // here.
    EXPECT_EQ(take().back().rfind("digit ", 0), 0u);
}

TEST_F(ScoreboardWindow, ARunningTimeToggleThatCannotBeSavedIsToldAndChangesNothing)
{
    MainWindow& w = window();
    ASSERT_TRUE(w.session().round().start_timer());
    // Saved once while the file can still be written, so that the later refusal has a known value
    // to fall back on.
    ASSERT_TRUE(driver->set_led_running_time_visible(true));
    ASSERT_EQ(driver->digit_mode(), "running");
    // A folder where the settings file was: every later write of the store fails.
    const std::filesystem::path file = settings->file_name().toStdString();
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    // Compared as a difference, so warnings from building the window do not count.
    const auto warnings_before = prompter.calls_of(look::PromptKind::Warning).size();

    // Hiding was asked for, but true comes back. A choice that cannot be stored is not applied
    // either, so the window, the store and the scoreboard still agree after a restart.
    EXPECT_TRUE(driver->set_led_running_time_visible(false)) << "the value still in force";
    EXPECT_TRUE(w.displays_state.led_settings.show_running_time);
    EXPECT_TRUE(settings->flag(QStringLiteral("led/show_running_time"), false))
        << "the store keeps the choice in force";
    EXPECT_EQ(driver->digit_mode(), "running");
    EXPECT_FALSE(journalled("Futó pályaidő kikapcsolva"));
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), warnings_before + 1);
    EXPECT_EQ(warnings.back().title, QStringLiteral("LED kijelző"));
}

TEST_F(ScoreboardWindow, TheProtocolWindowsRunningTimeButtonSavesAndJournalsTheChoice)
{
    struct Case
    {
        bool saved_before;
        const char* journalled;
    };
    for (const Case& c :
         {Case{true, "Futó pályaidő kikapcsolva"}, Case{false, "Futó pályaidő bekapcsolva"}}) {
        SCOPED_TRACE(c.journalled);
        MainWindow& w = window([&c](app::SettingsStore& store) {
            // The settings are loaded, changed in one field and saved again, which keeps the
            // enabled flag and the host that window() wrote.
            vyx::led::LedSettings saved = vyx::led::LedSettings::load(store);
            saved.show_running_time = c.saved_before;
            saved.save(store);
        });
        bool ran = false;
        inside_protocol = [&](protocol::ProtocolWidget& protocol) {
            // Set before the first ASSERT, which on failure leaves only this hook and not the
            // test.
            ran = true;
            QPushButton* button = protocol.led_running_time_button();
            ASSERT_FALSE(button->isHidden());
            EXPECT_EQ(button->isChecked(), c.saved_before);
            // The size before the click shows that it added exactly one entry, whatever was
            // journalled earlier.
            const std::size_t journal_before = journal().size();
            button->click();
            EXPECT_EQ(button->isChecked(), !c.saved_before);
            EXPECT_EQ(vyx::led::LedSettings::load(*settings).show_running_time, !c.saved_before);
            const auto entries = journal();
            ASSERT_EQ(entries.size(), journal_before + 1);
            EXPECT_EQ(entries.back().category, "LED kijelző");
            EXPECT_EQ(entries.back().action, c.journalled);
        };
        w.session().protocol_session().open_protocol();
        EXPECT_TRUE(ran);
        EXPECT_EQ(w.displays_state.led_settings.show_running_time, !c.saved_before)
            << "the window's copy follows";
    }
}

TEST_F(ScoreboardWindow, TheSecondPhaseHoldsThePhaseOneTimeForItsDeadline)
{
    MainWindow& w = window();
    w.session().lists().set_active_rule(QStringLiteral("274.1.5.3"), true);
    ASSERT_EQ(w.rule_engine.mode(), "two_phase");
    // In the second phase the rider runs as an entry of the jump-off list, so that list and its
    // flag have to be set before the hold begins.
    w.competition.jump_off_startlist = {second};
    w.competition.jump_off_active = true;
    w.session().round().display_rider = second;
    const double now = std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
    // The hold is given as a point on the monotonic clock, in seconds, and not as a duration.
    w.session().round().state().two_phase_display_hold_until = now + 4.0;
    driver->set_led_digit_mode("finished");
    ASSERT_TRUE(driver->begin_two_phase_led_time_hold());
    EXPECT_EQ(driver->digit_mode(), "final_static");
    // The second phase is timed from here although the board still shows the first; the hold
    // covers the display only.
    w.live_timer->start();
    clock.advance(2s);
    driver->refresh_led_display();
    driver->resume_two_phase_led_running_time();
    EXPECT_EQ(take(), Commands{}) << "still held";
    // 2 + 2.5 = 4.5 s is past the 4 s deadline. The clock comes up at 4.50, as it ran on behind
    // the held time, and with '1.', the rider's place in the jump-off list, although the start
    // number is 2.
    clock.advance(2500ms);
    driver->resume_two_phase_led_running_time();
    driver->refresh_led_display();
    EXPECT_EQ(take(), (Commands{"running 96x16 4.50 '1.'", "digit 4.50"}));
    EXPECT_FALSE(driver->begin_two_phase_led_time_hold()) << "the deadline passed";
}

TEST_F(ScoreboardWindow, TheResultCycleFollowsTheModeAndTheSettings)
{
    using Kind = vyx::led::LedFrameKind;
    struct Case
    {
        const char* name;
        const char* rule;
        std::function<void(app::SettingsStore&)> configure;
        std::function<void(models::Rider&)> rider;
        std::vector<Kind> kinds; // empty: no cycle, the name shows
        // Frames stand for 3 s and the place for one more: time, faults, place and metric make 3 +
        // 3 + 4 + 3 = 13 s. Without the place, three frames make 9 s.
        int remaining_ms;
        std::string last_text; // the name frame's text at the end, when any
    };
    // The rank lets a place frame appear, and the ideal time gives the metric frame something to
    // show.
    const auto ranked = [](models::Rider& r) {
        r.rank = 1;
        r.ideal_time = 70.0;
    };
    const Case cases[] = {
        {"ideal time, every item on",
         "238.1.4",
         {},
         ranked,
         {Kind::TIME, Kind::FAULTS, Kind::PLACE, Kind::METRIC},
         13000,
         ""},
        {"no place: neither its frame nor its extra second",
         "238.1.4",
         [](app::SettingsStore& s) { s.set_value("led/show_place", false); },
         ranked,
         {Kind::TIME, Kind::FAULTS, Kind::METRIC},
         9000,
         ""},
        {"every item off: the name instead of a cycle",
         "238.1.4",
         [](app::SettingsStore& s) {
             // All seven switches go off, so no item is left whatever the rule offers.
             for (const char* key : {"show_result_time", "show_faults", "show_place", "show_ideal_delta",
                                     "show_style_score", "show_progressive_score", "show_table_c_penalty"})
                 s.set_value(QStringLiteral("led/") + QString::fromLatin1(key), false);
         },
         ranked,
         {},
         0,
         ""},
        {"a passed REV exam: its label, never a place",
         "274.5.6",
         {},
         [](models::Rider& r) {
             // The rank is set on purpose: an exam must not show a place even when one is known.
             r.rank = 1;
             r.category = "REV gyakorlati vizsga";
             r.exam_result = "passed";
         },
         {Kind::TIME, Kind::FAULTS, Kind::RIDER_NAME},
         9000,
         "Megfelelt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window(c.configure);
        w.session().lists().set_active_rule(QString::fromLatin1(c.rule), true);
        second->status = "FINISHED";
        second->time = 71.25;
        // window() made the riders anew, so nothing set by an earlier case is left on this one.
        c.rider(*second);
        w.competition.current_index = 1;
        driver->finish_led_result(second, 71.25);
        // The cycle is built in a queued event; without this the frames would not be there yet.
        QCoreApplication::processEvents();
        const auto& frames = w.displays_state.led_display_state->result_frames();
        if (c.kinds.empty()) {
            EXPECT_EQ(w.displays_state.led_display_state->phase(), vyx::led::LedPhase::RIDER);
            EXPECT_EQ(w.displays_state.led_display_state->rider_name(), "Bo");
            EXPECT_EQ(w.displays_state.led_display_state->start_order(), 2);
            continue;
        }
        ASSERT_EQ(w.displays_state.led_display_state->phase(), vyx::led::LedPhase::FINISHED);
        ASSERT_TRUE(frames.has_value());
        std::vector<Kind> kinds;
        for (const auto& frame : *frames)
            kinds.push_back(frame.kind);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_DOUBLE_EQ(frames->front().seconds, 71.25);
        if (!c.last_text.empty()) {
            EXPECT_EQ(frames->back().rider_name, c.last_text);
        }
        // The clock has not moved since the cycle began, so the full length is left.
        EXPECT_EQ(driver->led_result_cycle_remaining_ms(second), c.remaining_ms);
        clock.advance(2500ms);
        EXPECT_EQ(driver->led_result_cycle_remaining_ms(second), c.remaining_ms - 2500);
        EXPECT_EQ(driver->led_result_cycle_remaining_ms(first), 0) << "another rider's result is not up";
    }
}

TEST_F(ScoreboardWindow, TableCShowsTheAdjustedTimeAndTheSecondPhaseAddsThePhaseOneFaults)
{
    MainWindow& w = window();
    w.session().lists().set_active_rule(QStringLiteral("239"), true);
    ASSERT_EQ(w.rule_engine.mode(), "table_c");
    second->status = "FINISHED";
    second->time = 60.0;
    w.competition.current_index = 1;
    // The expected time is taken from the round's own metrics, so the test checks that the board
    // and the round agree without repeating the formula.
    const double adjusted = w.session().round().current_metrics(60.0).adjusted_time;
    driver->finish_led_result(second, 60.0);
    EXPECT_DOUBLE_EQ(w.displays_state.led_display_state->seconds(), adjusted);

    w.session().lists().set_active_rule(QStringLiteral("274.1.5.3"), true);
    second->total_faults = 4.0;
    w.competition.jump_off_startlist = {second};
    w.competition.jump_off_active = true;
    w.competition.jump_off_index = 0;
    // The live faults belong to the second phase at 30 s. The board has to add the 4 faults kept
    // from phase one to them.
    const double live = w.session().round().current_metrics(30.0).total_faults;
    driver->finish_led_result(second, 30.0);
    EXPECT_DOUBLE_EQ(w.displays_state.led_display_state->faults(), 4.0 + live);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.displays_state.led_display_state->result_frames().has_value());
    EXPECT_EQ(w.displays_state.led_display_state->result_frames()->size(), 2u)
        << "time and faults of the jump-off list";
}

// The overlay lasts 2 s. The entries come at 0 s and 1 s; at 2.5 s the first would have ended but
// the second is 1.5 s old and still up, and at 3.1 s it is over.
TEST_F(ScoreboardWindow, TwoOverlaysWithinTheirTimeLastFromTheSecond)
{
    MainWindow& w = window();
    w.session().lists().set_active_rule(QStringLiteral("229"), true);
    ASSERT_EQ(w.rule_engine.mode(), "progressive_score");
    inside_protocol = [&](protocol::ProtocolWidget&) {
        w.competition.current_index = 0;
        ASSERT_TRUE(w.session().round().start_timer());
        first->progressive_score = 3.0;
        driver->show_led_progressive_score(first);
        // The token names the overlay of the first entry. The second entry replaces it, so
        // clearing with the old token must have no effect.
        const int first_timer = driver->overlay_token();
        clock.advance(1s);
        first->progressive_score = 5.0;
        driver->show_led_progressive_score(first);
        sent->clear();
        driver->clear_led_live_overlay(first_timer);
        clock.advance(1500ms);
        driver->refresh_led_display();
        vyx::led::LedFrame overlay;
        overlay.kind = vyx::led::LedFrameKind::METRIC;
        overlay.label = "OSSZ PONT:";
        overlay.value = 5.0;
        ASSERT_EQ(sent->bitmaps().size(), 1u) << "the first timer ended nothing; the overlay is re-sent";
        EXPECT_EQ(sent->bitmaps().back(), rendered(overlay));
        sent->clear();
        clock.advance(600ms);
        driver->refresh_led_display();
        // 1 + 1.5 + 0.6 = 3.1 s since the start, so the clock returns with the true time and not
        // with the one it had when the overlay covered it.
        EXPECT_EQ(take(), Commands{"digit 3.10"}) << "2 s after the second entry the clock is back";
        EXPECT_EQ(driver->digit_mode(), "running");
    };
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 1);
}

TEST_F(ScoreboardWindow, TheEndOfClassIsAskedOncePerFinishAndYesShowsTheTopList)
{
    // With no delay and no blank pause, the top list is up as soon as the question is answered
    // with yes.
    MainWindow& w = window([](app::SettingsStore& s) {
        s.set_value("led/final_showcase_delay_seconds", 0);
        s.set_value("led/final_showcase_blank_seconds", 0);
        s.set_value("led/top_six_count", 6);
    });
    const char* names[] = {"Hetedik",   "Második",  "Negyedik", "Első",
                           "Nyolcadik", "Harmadik", "Ötödik",   "Hatodik"};
    // The start list is deliberately not in order of rank, so the top list has to sort. Ranks 7
    // and 8 fall outside the limit of six.
    const int ranks[] = {7, 2, 4, 1, 8, 3, 5, 6};
    models::RiderList riders;
    for (int i = 0; i < 8; ++i) {
        auto rider = models::make_rider(i + 1, "L", names[i], "H", "Ló", "Klub", "");
        rider->status = "FINISHED";
        rider->rank = ranks[i];
        // Times follow the ranks: rank 1 has 61 s and rank 8 has 68 s.
        rider->time = 60.0 + ranks[i];
        riders.push_back(rider);
    }
    w.competition.load_startlist(riders);
    const auto questions = [&] { return prompter.calls_of(look::PromptKind::Question).size(); };
    inside_protocol = [&](protocol::ProtocolWidget&) {
        prompter.answer_question(false);
        driver->maybe_confirm_competition_finished();
        EXPECT_EQ(questions(), 1u);
        const auto asked = prompter.calls_of(look::PromptKind::Question).back();
        EXPECT_EQ(asked.title.toStdString(), "Versenyszám befejezése");
        EXPECT_EQ(asked.text.toStdString(),
                  "Az utolsó lovas eredménye is elkészült.\n\nVége a versenyszámnak, "
                  "és kitegyem a kijelzőkre a végeredményt?");
        driver->maybe_confirm_competition_finished();
        EXPECT_EQ(questions(), 1u) << "declined, nothing changed: not asked again";

        // The time goes from 67.0 to 67.5. A change in the results makes this a new finish, which
        // may be asked about again.
        riders[0]->time = 67.5;
        prompter.answer_question(true);
        sent->clear();
        // Clears the calls recorded by the fake services, so the count below covers this
        // confirmation alone.
        fake->clear();
        driver->maybe_confirm_competition_finished();
        EXPECT_EQ(questions(), 2u) << "a corrected time asks again";
        EXPECT_TRUE(driver->competition_finish_confirmed());
        EXPECT_EQ(fake->count("set_led_wall_final_results_visible(true)"), 1);
        EXPECT_EQ(w.displays_state.led_display_state->phase(), vyx::led::LedPhase::TOP_SIX);
        EXPECT_EQ(take(),
                  Commands{"scroll 96x16 '1. Első   2. Második   3. Harmadik   4. Negyedik   5. Ötödik   "
                           "6. Hatodik'"});
        // Another corrected time, which would ask again after a no; after a yes it must not.
        riders[1]->time = 62.5;
        driver->maybe_confirm_competition_finished();
        EXPECT_EQ(questions(), 2u) << "confirmed: never asked again in this window";
    };
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 1);
    EXPECT_EQ(w.displays_state.led_display_state->phase(), vyx::led::LedPhase::TITLE)
        << "closing the protocol ends the showcase";
}

TEST_F(ScoreboardWindow, EachSenderErrorIsJournalledOnceUntilASendSucceeds)
{
    MainWindow& w = window();
    const auto errors = [&] {
        int n = 0;
        for (const auto& entry : journal())
            n += entry.action == "Huidu SDK küldési hiba";
        return n;
    };
    struct Step
    {
        std::optional<std::string> error;
        int journalled;
    };
    // A repeated error adds no entry and a different one does. The send without an error resets
    // the memory, so the timeout that was already journalled is written again, giving 3.
    const Step steps[] = {{"A vezérlő nem válaszol.", 1},
                          {"A vezérlő nem válaszol.", 1},
                          {"Időtúllépés", 2},
                          {std::nullopt, 2},
                          {"Időtúllépés", 3}};
    for (const Step& step : steps) {
        sent->error = step.error;
        driver->refresh_led_display();
        EXPECT_EQ(errors(), step.journalled) << step.error.value_or("none");
    }
    (void)w;
}

TEST_F(ScoreboardWindow, AStyleResultWaitsForItsScoreBeforeTheCycle)
{
    MainWindow& w = window();
    w.session().lists().set_active_rule(QStringLiteral("STYLE"), true);
    ASSERT_EQ(w.rule_engine.mode(), "style_competition");
    second->status = "FINISHED";
    second->time = 64.0;
    second->rank = 1;
    w.competition.current_index = 1;
    driver->finish_led_result(second, 64.0);
    // Real time passes here, since the waiting for a score runs from the event loop. The rider is
    // finished and ranked, and the score alone is missing.
    QTest::qWait(50);
    EXPECT_FALSE(w.displays_state.led_display_state->result_frames().has_value())
        << "the final time stays without a score";
    second->style_total_score = 8.5;
    // Nothing tells the driver about the score; it has to notice by itself, and the test gives it
    // up to 5 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.displays_state.led_display_state->result_frames().has_value(); }, 5000));
    EXPECT_EQ(w.displays_state.led_display_state->result_frames()->size(), 4u);
}

TEST_F(ScoreboardWindow, AChampionshipFinalShowsTheCarriedTotal)
{
    MainWindow& w = window();
    w.displays_state.active_championship_protocol_context =
        nlohmann::json{{"championship_results_only", true}};
    // The rider has no such total. It comes from the faked service, and when that has none the
    // board falls back on the faults of the round.
    fake->championship_total = 12.0;
    second->status = "FINISHED";
    second->time = 64.0;
    w.competition.current_index = 1;
    driver->finish_led_result(second, 64.0);
    EXPECT_DOUBLE_EQ(w.displays_state.led_display_state->faults(), 12.0);
    fake->championship_total = std::nullopt;
    driver->finish_led_result(second, 64.0);
    EXPECT_DOUBLE_EQ(w.displays_state.led_display_state->faults(),
                     w.session().round().current_metrics(64.0).total_faults);
}

// Pictures of what the scoreboard shows: the countdown and a first place as the driver sent them, and the
// final top list as the controller draws it from the text.
TEST_F(ScoreboardWindow, PicturesOfTheCountdownAFirstPlaceAndTheTopList)
{
    MainWindow& w = window([](app::SettingsStore& s) {
        s.set_value("led/final_showcase_delay_seconds", 0);
        s.set_value("led/final_showcase_blank_seconds", 0);
        // Without blinking, the first place is one steady picture that can be compared with a
        // drawn frame.
        s.set_value("led/blink_first_place", false);
    });
    gui::led::LedPreview preview;
    preview.resize(960, 200);
    const auto picture = [&](const vyx::led::MonoBitmap& bitmap, const char* name) {
        preview.set_bitmap(bitmap, 3, 1);
        // Grabbing makes the widget paint itself without being shown.
        preview.grab();
        look::save_screenshot(preview, QString::fromLatin1(name));
    };
    inside_protocol = [&](protocol::ProtocolWidget&) {
        w.competition.current_index = 0;
        w.session().round().ring_bell();
        // Past the 6 s of the name, so the countdown is up. It reads 38 after 7 s, which puts the
        // start of the count at 45.
        clock.advance(7s);
        w.session().round().update_countdown();
        sent->clear();
        driver->refresh_led_display();
        ASSERT_EQ(sent->bitmaps().size(), 1u);
        const vyx::led::MonoBitmap countdown = sent->bitmaps().back();
        EXPECT_EQ(countdown, rendered(vyx::led::build_time_frame(38.0, std::nullopt, 0)));
        picture(countdown, "led-scoreboard-countdown");

        ASSERT_TRUE(w.session().round().start_timer());
        clock.advance(64380ms);
        first->rank = 1;
        // The other rider gets a result as well, so that after this round nobody is left to start
        // and the end of the class can be asked about.
        second->status = "FINISHED";
        second->rank = 2;
        second->time = 66.1;
        w.session().round().stop_and_save_result();
        // Set again after saving and before the queued events run, so the cycle built there finds
        // the first place.
        first->rank = 1;
        QCoreApplication::processEvents();
        sent->clear();
        clock.advance(6100ms); // time and faults have had their 3 s each
        driver->refresh_led_display();
        ASSERT_EQ(sent->bitmaps().size(), 1u);
        vyx::led::LedFrame place;
        place.kind = vyx::led::LedFrameKind::PLACE;
        place.place = 1;
        EXPECT_EQ(sent->bitmaps().back(), rendered(place));
        picture(sent->bitmaps().back(), "led-scoreboard-result-place");

        prompter.answer_question(true);
        driver->maybe_confirm_competition_finished();
        ASSERT_EQ(w.displays_state.led_display_state->phase(), vyx::led::LedPhase::TOP_SIX);
        vyx::led::LedFrame top = w.displays_state.led_display_state->frame_at(0.0);
        // Puts the scrolling text at its beginning, so the picture does not depend on how far it
        // has moved.
        top.scroll_progress = 0.0;
        EXPECT_EQ(top.text, "1. Kovács Ödön   2. Bo");
        picture(vyx::led::render_led_frame(top, 96, 16), "led-scoreboard-top-six");
    };
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 1);
}

TEST_F(ScoreboardWindow, NameDisplaysKeepAFinishedResultAndCancelAPendingShowcase)
{
    struct Case
    {
        const char* name;
        bool other_rider;
        bool cancel_showcase;
        vyx::led::LedPhase phase;
        bool showcase_cancelled;
    };
    // The first case asks for the cancelling too, yet nothing is cancelled: a finished rider's own
    // result stays and the showcase goes on waiting. Only a change to another rider with the flag
    // set cancels it.
    const Case cases[] = {
        {"the finished rider again: its result stays", false, true, vyx::led::LedPhase::FINISHED, false},
        {"another rider: its name, the showcase cancelled", true, true, vyx::led::LedPhase::RIDER, true},
        {"another rider without cancelling", true, false, vyx::led::LedPhase::RIDER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = window();
        second->status = "FINISHED";
        second->time = 61.0;
        w.competition.current_index = 1;
        driver->finish_led_result(second, 61.0);
        QCoreApplication::processEvents();
        // The token changes when a pending showcase is cancelled, so comparing it before and after
        // shows a cancel without waiting for the showcase.
        const int token = driver->showcase_token();
        driver->show_rider_name(c.other_rider ? first : second, c.cancel_showcase);
        EXPECT_EQ(w.displays_state.led_display_state->phase(), c.phase);
        EXPECT_EQ(driver->showcase_token() != token, c.showcase_cancelled);
    }
}

TEST_F(ScoreboardWindow, TheBellReplaysOnlyANameNotYetUpForSixSeconds)
{
    MainWindow& w = window();
    driver->show_led_rider_name(first);
    // At 5.9 s the name is not yet up for its 6 s and the bell returns it; 0.2 s later, at 6.1 s,
    // it has been seen long enough and the answer is empty.
    clock.advance(5900ms);
    EXPECT_EQ(driver->bell_countdown_rider_name(first), "Kovács Ödön");
    EXPECT_EQ(driver->bell_countdown_rider_name(second), "Bo") << "another rider's name was never up";
    clock.advance(200ms);
    EXPECT_EQ(driver->bell_countdown_rider_name(first), "");
    // Changed in the window's copy only, and the driver follows at once. The second rider shows
    // the effect, as that name was returned just before.
    w.displays_state.led_settings.show_rider_name = false;
    EXPECT_EQ(driver->bell_countdown_rider_name(second), "") << "names off";
}

// The same driver through the real sender and the controller binding over the fake vendor library.
TEST_F(ScoreboardWindow, ARoundReachesTheControllerThroughTheRealSender)
{
    // Local to the test, while the window belongs to the fixture and outlives it. The display
    // therefore has to be shut down before the test returns.
    vyx::led::testing::FakeHdsdk library;
    settings->set_value("led/enabled", true);
    settings->set_value("led/host", "127.0.0.1");
    settings->set_value("led/port", 6102);
    MainWindowDeps d = deps();
    d.clock = &clock;
    // Here the factory for the controller is replaced and not the one for the sender, so the
    // sender's own code takes part in the test.
    d.led_controller_factory = vyx::led::huidu_sdk_factory(vyx::led::testing::FakeHdsdk::environment());
    driver = std::make_shared<displays::WindowScoreboardDriver>();
    d.services.scoreboard = driver;
    MainWindow& w = build(std::nullopt, std::move(d));
    w.competition.load_startlist({models::make_rider(12, "L-1", "Kiss Anna", "H-1", "Szellő", "Klub", "")});
    // The sender works beside the test in real time, so the library's log is searched again and
    // again for up to 10 s instead of once.
    const auto logged = [&](const std::string& part) {
        return QTest::qWaitFor(
            [&] {
                const auto log = library.log();
                return std::any_of(log.begin(), log.end(), [&](const std::string& entry) {
                    return entry.find(part) != std::string::npos;
                });
            },
            10000);
    };
    w.session().round().ring_bell();
    EXPECT_TRUE(logged(R"(Hd_AddSimpleTextAreaItem(0, "12.")")) << "the name's start number";
    EXPECT_TRUE(logged(R"("Kiss Anna")")) << "the name";
    ASSERT_TRUE(w.session().round().start_timer());
    // Moves the fake clock only, so the tick has a new time to send.
    clock.advance(1500ms);
    driver->refresh_led_display();
    EXPECT_TRUE(logged("Cmd_SetDigitState")) << "the running clock";
    // Ends the sender while the fake library still exists, and checks that it stopped in good
    // order.
    EXPECT_TRUE(w.shutdown_led_display());
}

} // namespace
} // namespace vyx::gui::main_window
