/*
 * Drives a real main window through construction, start-up, event choice, competition loading,
 * role changes and closing, with its surroundings replaced through MainWindowDeps. A test first
 * writes settings and cached files, then adjusts deps(), then calls build(), because the window
 * reads them while it is constructed and started. Results are read from the window's widgets,
 * session, timers and state structs, and from the fixture's settings, journal, prompter and
 * recorded calls. Start-up and imports finish later through the event loop, so those tests poll
 * with qWaitFor and put a condition, not a fixed delay, before their checks.
 */
#include <atomic>
#include <mutex>
#include <fstream>

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QAbstractItemView>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../../support/pty_receiver.h"
#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "app/tls_context.h"
#include "common/errors.h"
#include "gui/look/screenshot.h"
#include "gui/look/scripted_prompter.h"
#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/window_placement.h"
#include "gui/network/user_management_dialog.h"
#include "led/huidu_sdk_sender.h"
#include "loopback_server.h"
#include "common/files.h"
#include "http/response.h"
#include "portal/event_catalog.h"
#include "main_window_fixture.h"
#include "recording_main_window_services.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;

using vyx::test::PseudoTerminal;
using vyx::test::PtyReceiver;

class MainWindowTest : public vyx::test::MainWindowFixture
{};

// The flag needs both conditions: a server role and no event handed to build(). The spelling "
// Server " also shows that the stored role is compared without regard to case or surrounding
// blanks.
TEST_F(MainWindowTest, StartupSelectionIsRequiredOnlyForAServerWithoutAnEvent)
{
    struct Case
    {
        const char* role;
        bool with_event;
        bool required;
    };
    const Case cases[] = {{"  Server ", false, true}, {"server", true, false}, {"tower", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        settings->set_value("network/role", QString::fromLatin1(c.role));
        MainWindow& w = build(c.with_event ? std::optional(event_item("123")) : std::nullopt);
        EXPECT_EQ(w.session().startup_event_selection_required, c.required);
        // Destroys this case's window before the next role is written, so two windows never share
        // the settings. The reference w is dead from here on.
        window.reset();
    }
}

// Two constructions show both sides of the default: an address that is already stored survives,
// while an absent key is filled with DEFAULT_PUBLIC_WEB_URL and written back to the settings.
TEST_F(MainWindowTest, ConstructionKeepsAVenuesOwnPublicWebAddress)
{
    settings->set_value("network/public_web_url", "https://eredmenyek.example.hu");
    build();
    EXPECT_EQ(settings->text("network/public_web_url"), "https://eredmenyek.example.hu");
    window.reset();
    settings->remove("network/public_web_url");
    build();
    EXPECT_EQ(settings->text("network/public_web_url"),
              QString::fromLatin1(net::client::DEFAULT_PUBLIC_WEB_URL));
}

// Pins the state right after construction, before any event is open: placement, timers, overview
// rows, badges and the heights after a resize. A new timer or overview row needs an entry here
// too.
TEST_F(MainWindowTest, FitsItselfToTheScreenAndBuildsTheDashboard)
{
    MainWindow& w = build();
    EXPECT_EQ(w.objectName(), "MainWindow");
    // The frame's corner is placed; the platform's frame margins lie around the client area.
    EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(220, 60));
    EXPECT_EQ(w.size(), QSize(1480, 920));
    EXPECT_FALSE(w.isMaximized());
    EXPECT_EQ(w.timer_card->height(), 126);

    // Eighteen timers with their intervals; the ones started at construction run.
    const std::vector<std::tuple<QTimer*, int, bool>> timers = {
        {w.timers.countdown_timer, 20, false},
        {w.timers.event_refresh_timer, 60000, false},
        {w.timers.online_protocol_merge_timer, 250, false},
        {w.timers.public_schedule_sync_timer, 120000, true},
        {w.timers.public_payment_sync_timer, 60000, true},
        {w.timers.led_wall_schedule_timer, 5000, true},
        {w.timers.live_publish_timer, 200, true},
        {w.timers.server_observer_timer, 300, true},
        {w.timers.web_request_timer, 5000, true},
        {w.timers.protocol_save_timer, 400, false},
        {w.timers.central_file_sync_timer, 1200, false},
        {w.timers.server_health_timer, 3000, true},
        {w.timers.server_rendezvous_timer, 20000, true},
        {w.timers.header_clock_timer, 1000, true},
        {w.timers.schedule_advisor_flash_timer, 550, false},
        {w.timers.schedule_advisor_timer, 15000, true},
        {w.timers.led_display_timer, 100, false}};
    // The timers started at construction are the ones with true in the table; the others wait for
    // work to do. The interval is printed on a failure because the timer pointer would not tell
    // which entry it was.
    for (const auto& [timer, interval, active] : timers) {
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), interval);
        EXPECT_EQ(timer->isActive(), active) << interval;
    }
    // The eighteenth timer is checked for existence only; its interval and state are not pinned
    // here.
    EXPECT_NE(w.timers.auto_excel_export_timer, nullptr);
    // Qt's default coarse timers may drift by about five percent of their interval; the countdown
    // asks for millisecond accuracy instead.
    EXPECT_EQ(w.timers.countdown_timer->timerType(), Qt::PreciseTimer);

    // The four system rows, their first states and their dots.
    const std::vector<std::tuple<QString, QString, QString, QString>> rows = {
        {"photocells", "Fotocellák", "Nincs online fotocella", "offline"},
        {"displays", "Kijelzők", "Kijelzővezérlés kikapcsolva", "warning"},
        {"server", "Szerver", "Kapcsolat ellenőrzése…", "pending"},
        {"course", "Pályaadatok", "Még nincs pályaadat", "pending"}};
    // The count and the four lookups together rule out a surplus row as well as an absent one;
    // at() throws on an unknown key.
    ASSERT_EQ(w.system_overview_rows.size(), 4u);
    for (const auto& [key, title, detail, status] : rows) {
        SCOPED_TRACE(key.toStdString());
        const SystemOverviewRow& row = w.system_overview_rows.at(key);
        EXPECT_EQ(row.title->text(), title);
        EXPECT_EQ(row.detail->text(), detail);
        EXPECT_EQ(row.dot->property("status").toString(), status);
        ASSERT_NE(row.action, nullptr);
        EXPECT_EQ(row.row->toolTip(), "Kattintson a beállítások megnyitásához.");
    }

    // The rest of the dashboard as the other parts find it.
    EXPECT_EQ(w.header_event_name_label->text(), "Nincs verseny betöltve");
    EXPECT_EQ(w.header_online_badge->property("syncState").toString(), "pending");
    // isHidden() reads the widget's own hidden flag, so the answer does not depend on whether the
    // window itself is on screen, as isVisible() would.
    EXPECT_TRUE(w.cloud_sync_badge->isHidden());
    EXPECT_TRUE(w.event_card->isHidden());
    EXPECT_TRUE(w.web_request_button->isHidden());
    EXPECT_EQ(w.rule_badge_label->text(), "ELBÍRÁLÁS: 238.2.1 - Hiba-idő");
    EXPECT_EQ(w.rule_combo->currentData().toString(), "238.2.1");
    EXPECT_EQ(w.role_badge->text(), "Versenyiroda");
    EXPECT_EQ(w.footer_settings_button->menu(), w.settings_menu);
    EXPECT_EQ(w.more_button->menu(), nullptr);
    // Without a parent the label belongs to no layout of the window and Qt's parent cleanup does
    // not delete it. It still carries the status text that other tests read.
    EXPECT_EQ(w.status_label->parent(), nullptr);

    // A resize to 1360 × 880: cards of 352 px and a selector minimum of 299 px.
    w.resize(1360, 880);
    // Lets the posted resize and layout events run; the heights are read afterwards.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.hero_card->height(), 352);
    EXPECT_EQ(w.system_overview_card->height(), 352);
    EXPECT_EQ(w.event_competition_combo->minimumWidth(), 299);
}

// The notice starts beyond the right edge of the dashboard and ends where
// web_request_notice_position puts it. The click has three effects: the button hides, the pending
// ids become the dismissed ones, and the request centre opens.
TEST_F(MainWindowTest, TheWebRequestNoticeSlidesInAndIsDismissedByItsClick)
{
    // The request centre the click opens asks a public web where nothing listens.
    settings->set_value("network/public_web_url", "http://127.0.0.1:9");
    MainWindow& w = build();
    w.resize(1360, 880);
    QCoreApplication::processEvents();
    // Filled by hand in place of an answer from the public web; the click copies these ids.
    w.venue_link_state.last_pending_web_request_ids = {"r1", "r2"};
    w.animate_web_request_notice();
    EXPECT_TRUE(w.web_request_button->isVisible());
    ASSERT_TRUE(w.web_request_animation);
    EXPECT_EQ(w.web_request_animation->duration(), 420);
    const QPoint end = w.web_request_animation->endValue().toPoint();
    // The target is computed from the sizes the dashboard and button have now, so it has to be
    // read after the resize above has been processed.
    EXPECT_EQ(end, web_request_notice_position(w.dashboard_content->size(), w.web_request_button->size()));
    EXPECT_GT(w.web_request_animation->startValue().toPoint().x(), w.dashboard_content->width());

    w.web_request_button->click();
    EXPECT_TRUE(w.web_request_button->isHidden());
    EXPECT_EQ(w.venue_link_state.dismissed_web_request_ids, (std::set<QString>{"r1", "r2"}));
    // click() returns only when its handlers have run, so a set pointer here also shows that the
    // dialog opens without blocking the caller.
    EXPECT_NE(w.active_user_management_dialog, nullptr);
}

// The style sheet serves as the witness, since the fitted size is written into it. The red colour
// is a marker: if it is still there, the fit did not touch the label.
TEST_F(MainWindowTest, TheEventNameFontShrinksToFitAndAnEmptyNameIsLeftAlone)
{
    MainWindow& w = build();
    w.event_name_label->resize(200, 30);
    w.event_name_label->setStyleSheet("color: red;");
    w.event_name_label->setText("   ");
    w.fit_event_name_font();
    EXPECT_EQ(w.event_name_label->styleSheet(), "color: red;");

    // Two hundred wide letters cannot fit into 200 px, so the fit ends at 11 px.
    w.event_name_label->setText(QString(200, QLatin1Char('W')));
    w.fit_event_name_font();
    EXPECT_EQ(w.event_name_label->styleSheet(), "color: #f7fbff; font-size: 11px; font-weight: 650;");
    // A short name goes back up to 18 px, so each fit starts afresh and does not keep the size the
    // previous name forced.
    w.event_name_label->setText("Kupa");
    w.fit_event_name_font();
    EXPECT_EQ(w.event_name_label->styleSheet(), "color: #f7fbff; font-size: 18px; font-weight: 650;");
}

// The opposite of the dashboard test, where the badge is hidden under the fixture's default role.
TEST_F(MainWindowTest, TheCloudBadgeShowsOnlyOnAServerMachine)
{
    settings->set_value("network/role", "server");
    EXPECT_FALSE(build(event_item("123")).cloud_sync_badge->isHidden());
}

// With the display disabled no sender is created. Shutdown still reports success, and does so
// again on a second call, so callers need not check for a sender first.
TEST_F(MainWindowTest, WithTheScoreboardOffNothingIsSentAndShutdownIsImmediate)
{
    MainWindow& w = build();
    EXPECT_FALSE(w.displays_state.led_display_enabled);
    EXPECT_EQ(w.displays_state.led_display_sender, nullptr);
    EXPECT_FALSE(w.timers.led_display_timer->isActive());
    EXPECT_TRUE(w.shutdown_led_display());
    EXPECT_TRUE(w.shutdown_led_display());
}

// A controller that answers every instruction and counts the blank screens.
class CountingController final : public led::HuiduController
{
public:
    // The counter is shared with the test because the controller goes away with its sender, while
    // the test reads the count afterwards. It is atomic so that the sender may call from another
    // thread.
    explicit CountingController(std::shared_ptr<std::atomic<int>> clears) : m_clears(std::move(clears)) {}
    bool is_online() override { return true; }
    void test_screen(int) override {}
    void clear_screen() override { ++*m_clears; }
    void set_brightness(int) override {}
    void install_running_and_final_programs(int, int, const std::string&) override {}
    void install_clock_program(int, int) override {}
    void install_scrolling_text_program(int, int, const std::string&, const std::optional<std::string>&, bool,
                                        std::optional<int>, const std::string&) override
    {}
    void set_digit_value(double, int, int) override {}
    void send_bitmap(const led::MonoBitmap&, const std::filesystem::path&) override {}

private:
    std::shared_ptr<std::atomic<int>> m_clears;
};

// One setting feeds two places in different units: 75 ms becomes the timer's interval of 75 and
// the sender's minimum gap of 0.075 s.
TEST_F(MainWindowTest, WithTheScoreboardOnTheShutdownBlanksItOnce)
{
    // The led settings have to be stored before build(), which creates the sender and starts its
    // timer from them.
    settings->set_value("led/enabled", true);
    settings->set_value("led/host", "127.0.0.1");
    settings->set_value("led/refresh_ms", 75);
    auto clears = std::make_shared<std::atomic<int>>(0);
    MainWindowDeps d = deps();
    // Replaces the network controller, so the host above is never contacted; the blank screens
    // land in the shared counter instead.
    d.led_controller_factory = [clears](const std::string&, int) {
        return std::make_unique<CountingController>(clears);
    };
    MainWindow& w = build(std::nullopt, std::move(d));
    ASSERT_NE(w.displays_state.led_display_sender, nullptr);
    const auto* huidu =
        dynamic_cast<const vyx::led::HuiduSdkSender*>(w.displays_state.led_display_sender.get());
    ASSERT_NE(huidu, nullptr) << "without a sender factory the Huidu sender";
    EXPECT_DOUBLE_EQ(huidu->min_send_interval(), 0.075);
    EXPECT_TRUE(w.timers.led_display_timer->isActive());
    EXPECT_EQ(w.timers.led_display_timer->interval(), 75);
    EXPECT_EQ(w.timers.led_display_timer->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(w.system_overview_rows.at("displays").detail->text(), "Bekapcsolva • 96×16 px");

    // The close and then the application's quit both shut it down; only the first reaches the controller.
    w.close();
    EXPECT_EQ(w.displays_state.led_display_sender, nullptr);
    EXPECT_FALSE(w.timers.led_display_timer->isActive());
    EXPECT_EQ(clears->load(), 1);
    EXPECT_TRUE(w.shutdown_led_display());
    EXPECT_EQ(clears->load(), 1);
}

// Covers two failures: a form file that does not exist, and one that exists but holds nothing
// except a bare EventCard frame. Both have to surface as UserError from the construction.
TEST_F(MainWindowTest, AMissingDesignerFormStopsTheConstruction)
{
    MainWindowDeps d = deps();
    d.designer_form = data_dir() / "designer" / "missing.ui";
    // Taken before d is moved into build(). The message names the absolute path, so the
    // expectation is made absolute too.
    const std::string path = std::filesystem::absolute(d.designer_form).string();
    try {
        build(std::nullopt, std::move(d));
        FAIL() << "a window without its form was built";
    } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()), "Nem nyitható meg a Qt Designer UI: " + path);
    }

    MainWindowDeps broken = deps();
    broken.designer_form = data_dir() / "broken.ui";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // build() reads it.
    std::ofstream(broken.designer_form)
        << "<ui version=\"4.0\"><widget class=\"QFrame\" name=\"EventCard\"/></ui>";
    EXPECT_THROW(build(std::nullopt, std::move(broken)), UserError);
}

// Follows one close from start to end: live state flushed, lock released, timers stopped,
// background tasks closed, photocell port told to stop, geometry stored, journal written. A second
// close event then has to add nothing.
TEST_F(MainWindowTest, ClosingShutsDownOnceAndGivesTheLockBack)
{
    PtyReceiver pty;
    ASSERT_TRUE(pty.ready()) << "openpty failed";
    const PseudoTerminal& terminal = pty.terminal();
    // The fixture keeps a bare pointer to this local object. It is set before build() so that the
    // window gets the port, and cleared at the end because pty is destroyed before the fixture's
    // teardown.
    receiver = &pty;
    MainWindow& w = build(event_item("4321"));
    // Reads away the line sent at start-up. Otherwise the same text expected after the close would
    // be satisfied by this one.
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,0\n");
    QCoreApplication::processEvents();
    // The lock is faked by setting both the flag and the competition id; the close has to reset
    // both.
    w.session().round().state().protocol_lock_acquired = true;
    w.venue_link_state.protocol_lock_competition_id = "77";
    // Drops the calls made during start-up, so the list compared below contains just those of the
    // close.
    fake->clear();

    QCloseEvent first;
    // sendEvent delivers the event directly, so the whole close has run when it returns and the
    // checks need no wait.
    QCoreApplication::sendEvent(&w, &first);
    EXPECT_TRUE(first.isAccepted());
    EXPECT_TRUE(w._closing);
    // The order is part of the expectation: the live state goes out first, while this machine
    // still holds the lock, and the lock is given up after that.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"flush_protocol_live_state (lock held)",
                                                       "release_protocol_lock (lock held)"}));
    EXPECT_FALSE(w.session().round().state().protocol_lock_acquired);
    EXPECT_TRUE(w.venue_link_state.protocol_lock_competition_id.isEmpty());
    for (QTimer* timer :
         {w.timers.live_publish_timer, w.timers.server_health_timer, w.timers.server_rendezvous_timer,
          w.timers.web_request_timer, w.timers.server_observer_timer, w.timers.schedule_advisor_timer,
          w.timers.public_payment_sync_timer})
        EXPECT_FALSE(timer->isActive());
    // The header clock is left running by the close; only the timers listed above are required to
    // stop.
    EXPECT_TRUE(w.timers.header_clock_timer->isActive());
    EXPECT_TRUE(w.background_tasks->is_closed());
    // The gateway turned monitoring off on the real port as it stopped.
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,0\n");
    // This key is what the next start restores the window from.
    EXPECT_TRUE(settings->contains("window/main_geometry"));
    EXPECT_TRUE(journalled("Program szabályosan bezárva"));

    // Counts afresh on each call, so the same lambda can be used after further events.
    const auto closes = [&] {
        int count = 0;
        for (const auto& entry : journal())
            count += entry.action == "Program szabályosan bezárva";
        return count;
    };
    // The event is accepted again, but the journal keeps its single entry and the venue calls stay
    // at two.
    QCloseEvent second;
    QCoreApplication::sendEvent(&w, &second);
    EXPECT_TRUE(second.isAccepted());
    EXPECT_EQ(closes(), 1);
    EXPECT_EQ(fake->calls().size(), 2u);
    receiver = nullptr;
}

// The flush belongs to the lock as well: a machine that never acquired it sends neither request.
// The empty list goes further and allows no recorded call of any kind.
TEST_F(MainWindowTest, ClosingWithoutTheLockMakesNoLockRequest)
{
    MainWindow& w = build();
    fake->clear();
    w.close();
    EXPECT_EQ(fake->count("flush_protocol_live_state (no lock)"), 0);
    EXPECT_EQ(fake->count("release_protocol_lock (no lock)"), 0);
    EXPECT_TRUE(fake->calls().empty());
}

// The first window stores its geometry on closing and the second reads it back on a smaller
// screen. The reset between them ends the first window's life, so its reference is confined to the
// inner block.
TEST_F(MainWindowTest, AStoredGeometryIsRestoredAndKeptOnScreen)
{
    {
        MainWindow& w = build();
        w.setGeometry(300, 100, 400, 300);
        w.close();
        window.reset();
    }
    // The stored frame reaches past the right edge of a smaller working area: it is moved back inside
    // without changing its size.
    screens.set_screens({look::ScreenInfo{"screen-0", {0, 0, 640, 480}, {0, 0, 640, 450}, 1.0, true}});
    MainWindow& w = build();
    EXPECT_EQ(w.size(), QSize(400, 300));
    // QRect::right() is left + width - 1, so 639 is the last column of a 640 px wide area.
    EXPECT_EQ(w.frameGeometry().right(), 639);
    EXPECT_TRUE(QRect(0, 0, 640, 450).contains(w.frameGeometry()));
}

// Start-up repeats its question until the answer is complete. The first attempt throws, the second
// names a competition without an id, and the third carries the id 502, after which the event opens
// by itself.
TEST_F(MainWindowTest, AClientWaitsForTheVenueServersActiveCompetition)
{
    settings->set_value("network/role", "tower");
    settings->set_value("network/server_url", "http://192.168.50.7:8765");
    // The opened event takes its competitions from this cached catalogue; id 502 has to be in it
    // to be selected.
    write_catalog("4321");
    auto attempts = std::make_shared<std::atomic<int>>(0);
    MainWindowDeps d = deps();
    d.startup_context_job = [attempts](net::client::SyncConfig config) {
        EXPECT_EQ(config.role, "tower");
        const int attempt = ++*attempts;
        if (attempt == 1)
            throw UserError("A központi szerver nem érhető el.");
        StartupContext context;
        if (attempt == 2) {
            // The event is known but competition_id is absent. That counts as not yet active, so
            // the window shows the waiting text and asks again.
            context.active = {{"event_id", "4321"}, {"payload", {{"competition", "A2"}}}};
        } else {
            context.active = {{"event_id", "4321"},
                              {"payload", {{"competition_id", "502"}, {"competition", "A2 110 cm"}}}};
            // An address the search found without proving the venue key is not stored.
            context.resolved_server_url = "http://192.168.50.9:8765";
        }
        return context;
    };
    MainWindow& w = build(std::nullopt, std::move(d));

    std::vector<QString> status_texts;
    // The waiting text is replaced before the test gets control back, so the label is sampled on a
    // timer that already runs. Consecutive equal texts are stored once.
    QObject::connect(w.timers.live_publish_timer, &QTimer::timeout, &w, [&] {
        if (status_texts.empty() || status_texts.back() != w.status_label->text())
            status_texts.push_back(w.status_label->text());
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session().current_event_id.has_value(); }, 60000));

    // Exactly three: asking stops as soon as a usable answer has arrived.
    EXPECT_EQ(attempts->load(), 3);
    EXPECT_EQ(*w.session().current_event_id, "4321");
    EXPECT_NE(std::find(status_texts.begin(), status_texts.end(),
                        "Várakozás arra, hogy a központi szerveren aktív legyen a verseny..."),
              status_texts.end());
    EXPECT_EQ(current_competition_id(*w.event_competition_combo), "502");
    EXPECT_EQ(settings->text("event/4321/competition"), "502");
    // The third answer's different address left resolved_verified at its default, so the
    // configured one stays.
    EXPECT_EQ(settings->text("network/server_url"), "http://192.168.50.7:8765");
    // The notice goes once the event's import has answered, which may be before the wait above returns.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !prompter.calls_of(gui::look::PromptKind::Information).empty(); }, 60000));
    EXPECT_FALSE(w.session().startup_connection_notice);
    EXPECT_TRUE(prompter.calls_of(gui::look::PromptKind::Information)
                    .front()
                    .text.endsWith(QStringLiteral("Versenyszám: A2 110 cm")));
    EXPECT_EQ(fake->count("prefetch_payments 4321"), 1);
    // The unreachable server of the first attempt is an ordinary part of waiting and must not
    // appear in the journal as an error.
    for (const auto& entry : journal())
        EXPECT_NE(entry.severity, "error") << entry.action << " " << entry.details;
}

// The counterpart of the unproven address above: with resolved_verified set, the found address
// replaces the stored one and the mode becomes "auto", so later starts use it.
TEST_F(MainWindowTest, AVerifiedRediscoveredServerIsStored)
{
    settings->set_value("network/role", "display");
    settings->set_value("network/server_url", "http://192.168.50.7:8765");
    MainWindowDeps d = deps();
    d.startup_context_job = [](net::client::SyncConfig) {
        StartupContext context;
        context.active = {{"event_id", "99"}, {"payload", {{"competition_id", "1"}}}};
        context.resolved_server_url = "http://192.168.50.9:8765";
        context.resolved_verified = true;
        return context;
    };
    MainWindow& w = build(std::nullopt, std::move(d));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session().current_event_id.has_value(); }, 30000));
    EXPECT_EQ(settings->text("network/server_url"), "http://192.168.50.9:8765");
    EXPECT_EQ(settings->text("network/server_url_mode"), "auto");
}

// Which source wins: one passed in by the caller comes first, then the saved one if it belongs to
// the same event id and is a known source, and otherwise "dijugratas".
TEST_F(MainWindowTest, TheEventSourceIsReusedOnlyForTheSavedEvent)
{
    MainWindow& w = build();
    struct Case
    {
        const char* saved_id;
        const char* saved_source;
        std::optional<QString> given;
        const char* expected;
    };
    // In order: same event, reused; other event, default; same event with an unknown source,
    // default; other event with a given source, the given one.
    const Case cases[] = {
        {"4321", "utanpotlas", std::nullopt, "utanpotlas"},
        {"1111", "utanpotlas", std::nullopt, "dijugratas"},
        {"4321", "ismeretlen", std::nullopt, "dijugratas"},
        {"1111", "dijugratas", QStringLiteral("utanpotlas"), "utanpotlas"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Both keys are written anew for each case, because open_event stores the source it
        // settled on and would otherwise influence the next case.
        settings->set_value("event/id", c.saved_id);
        settings->set_value("event/source", c.saved_source);
        ASSERT_TRUE(w.session().open_event("4321", std::nullopt, c.given));
        EXPECT_EQ(w.session().current_event_source, c.expected);
        EXPECT_EQ(settings->text("event/source"), c.expected);
        EXPECT_FALSE(w.session().current_event_url.isEmpty());
    }
    // An id that is not a number never becomes a folder name.
    EXPECT_FALSE(w.session().open_event("../4321"));
    EXPECT_EQ(*w.session().current_event_id, "4321");
}

// Walks through three situations on one window: a broken cache at opening, a choice during a
// protocol session, and two quick choices in a row. Each has to end in a portal request for the
// right competition.
TEST_F(MainWindowTest, AnUnusableCachedStartListLeavesTheLoadToThePortal)
{
    write_catalog("4321");
    std::filesystem::create_directories(data_dir() / "events" / "4321" / "startlists");
    // Only 502 gets a file, and one that cannot be read as a workbook; 501 has none. The two ways
    // a cache can fail are thus both present.
    std::ofstream(data_dir() / "events" / "4321" / "startlists" / "competition-502.xlsx") << "not a workbook";
    // The portal import records what it was asked for and finds no portal.
    std::mutex asked;
    std::vector<std::tuple<std::optional<std::string>, bool>> requests;
    MainWindowDeps custom = deps();
    // Records the request before throwing, so the request is counted although the import fails.
    // The locals are captured by reference and have to outlive every running import.
    custom.event_import =
        [&](const std::filesystem::path&, const std::string&, const std::optional<std::string>& id,
            const std::optional<net::client::SyncConfig>&, bool sync_files) -> EventImportResult {
        const std::lock_guard lock(asked);
        requests.emplace_back(id, sync_files);
        throw UserError("A portál nem érhető el.");
    };
    MainWindow& w = build(event_item("4321"), std::move(custom));
    // Returns a copy made under the lock, so a caller can examine it while another import runs.
    const auto imports = [&] {
        const std::lock_guard lock(asked);
        return requests;
    };
    // Idle means that no import is running and no competition is queued behind it. Waiting for the
    // request count alone could return while the import is still finishing.
    const auto settled = [&] {
        return !w.session().event_refresh_thread && !w.session().pending_event_competition_id;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.session().current_event_id.has_value() && !imports().empty() && settled(); }, 30000));
    // Opening asked the portal for the first competition, with the files, as the cache could not load it.
    ASSERT_EQ(imports().size(), 1u);
    EXPECT_EQ(imports()[0], std::make_tuple(std::optional<std::string>("501"), true));
    {
        const std::lock_guard lock(asked);
        // Counting restarts here: the next wait expects one request, and the double choice after
        // it brings the total to three.
        requests.clear();
    }

    // During a protocol session the cache is not read at all; the portal request still starts.
    w.session().round().session_active = true;
    // Row 0 of the list is a day heading, so index 1 is competition 501 and index 2 is 502.
    w.event_competition_combo->setCurrentIndex(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return imports().size() == 1u && settled(); }, 30000));
    EXPECT_EQ(imports()[0], std::make_tuple(std::optional<std::string>("502"), true));
    // 502 has an unreadable file, so reading the cache would have left this entry. Its absence
    // shows that the cache was skipped.
    EXPECT_FALSE(journalled("Helyi versenyszám-gyorsítótár nem használható"));

    // A second choice while the first import runs follows it.
    w.session().round().session_active = false;
    // No event loop runs between the two choices, so the second finds the first import unfinished
    // and is queued. With the request from the session that makes 1 + 2 = 3, and the last one is
    // for 502.
    w.event_competition_combo->setCurrentIndex(1);
    w.event_competition_combo->setCurrentIndex(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return imports().size() == 3u && settled(); }, 30000));
    EXPECT_EQ(imports()[2], std::make_tuple(std::optional<std::string>("502"), true));
    bool logged = false;
    // rfind with position 0 is a prefix test: the details have to begin with the competition's id.
    for (const auto& entry : journal())
        logged |= entry.action == "Helyi versenyszám-gyorsítótár nem használható" &&
                  entry.details.rfind("502 | ", 0) == 0;
    EXPECT_TRUE(logged);
}

// An address of blanks counts as none, so start-up goes to the event chooser instead of asking a
// venue server. The failed download does not stop that: the chooser gets an empty list and the
// error text.
TEST_F(MainWindowTest, AClientWithoutAVenueServerAddressChoosesItsEvent)
{
    settings->set_value("network/role", "office");
    settings->set_value("network/server_url", "   ");
    int chooser_calls = 0;
    MainWindowDeps d = deps();
    d.fetch_events = []() -> std::vector<portal::EventCatalogItem> {
        throw UserError("A hivatalos versenylisták nem tölthetők be: nincs hálózat");
    };
    // Reports a failure if it is called at all; the returned value is there just to satisfy the
    // signature.
    d.startup_context_job = [](net::client::SyncConfig) -> StartupContext {
        ADD_FAILURE() << "no venue server to ask";
        return {};
    };
    d.event_chooser = [&](QWidget*, const std::vector<portal::EventCatalogItem>& events,
                          const QString& previous, const QString& error) -> std::optional<EventChoice> {
        ++chooser_calls;
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(previous.isEmpty());
        EXPECT_EQ(error, "A hivatalos versenylisták nem tölthetők be: nincs hálózat");
        // No choice means that the operator cancelled; the window then stays open without an
        // event.
        return std::nullopt;
    };
    MainWindow& w = build(std::nullopt, std::move(d));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooser_calls == 1; }, 30000));
    EXPECT_EQ(w.status_label->text(), "Nincs kiválasztott verseny.");
}

// Stands in for a machine on which the local server cannot start, the step a change to the server
// role depends on.
class FailingLocalServices final : public LocalServices
{
public:
    void ensure_local_services() override { throw UserError("A helyi szerver nem indítható."); }
};

// The change is all or nothing: when the server cannot start, the role, mode and addresses keep
// their values, the operator gets one warning and the open event stays.
TEST_F(MainWindowTest, AFailedServerRoleChangeLeavesTheNetworkKeysAsTheyWere)
{
    settings->set_value("network/role", "tower");
    settings->set_value("network/mode", "client");
    settings->set_value("network/server_url", "http://192.168.50.7:8765");
    settings->set_value("network/public_web_url", "https://kavro.example.hu");
    MainWindowDeps d = deps();
    d.local_services = std::make_shared<FailingLocalServices>();
    MainWindow& w = build(event_item("4321"), std::move(d));
    // Lets queued start-up work run first, so that what it writes is not mistaken for an effect of
    // the role change.
    QCoreApplication::processEvents();
    // The lambda is called on the spot and before holds its result. Comparing the whole network
    // group also catches a key that was added or removed, not just a changed value.
    const auto before = [&] {
        std::map<QString, QString> values;
        for (const QString& key : settings->keys("network"))
            values[key] = settings->text("network/" + key);
        return values;
    }();

    EXPECT_FALSE(w.session().apply_event_network_selection("server", ""));

    std::map<QString, QString> after;
    for (const QString& key : settings->keys("network"))
        after[key] = settings->text("network/" + key);
    EXPECT_EQ(after, before);
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Szerver / kliens beállítás");
    EXPECT_EQ(warnings[0].text,
              "A kiválasztott kapcsolati mód nem állítható be:\nA helyi szerver nem indítható.");
    EXPECT_EQ(w.status_label->text(), "A szerver / kliens beállítás sikertelen.");
    EXPECT_EQ(*w.session().current_event_id, "4321");
}

// The result of an earlier connection check belongs to the old server. It is set to good by hand
// here, so the test can see the role change discard it.
TEST_F(MainWindowTest, ARoleChangeUpdatesTheBadgeAndTheServerState)
{
    MainWindow& w = build(event_item("4321"));
    w.venue_link_state.server_connection_checked = true;
    w.venue_link_state.server_connection_ok = true;
    EXPECT_TRUE(w.session().apply_event_network_selection("tower", "192.168.1.5"));
    EXPECT_EQ(w.role_badge->text(), "Bírói torony");
    EXPECT_FALSE(w.venue_link_state.server_connection_ok);
    // The bare host has been completed with the http scheme and port 8765.
    EXPECT_EQ(w.venue_link_state.server_connection_detail, "kliens: http://192.168.1.5:8765");
    // The row falls back to its first text until the new server has been checked.
    EXPECT_EQ(w.system_overview_rows.at("server").detail->text(), "Kapcsolat ellenőrzése…");
}

// Runs the server start-up twice through the chooser: the first time it is cancelled, the second
// time it yields an event. Until then open_event refuses, whichever id it is given.
TEST_F(MainWindowTest, AServerMachineChoosesItsEventBeforeOpeningOne)
{
    settings->set_value("network/role", "server");
    int chooser_calls = 0;
    MainWindowDeps d = deps();
    d.fetch_events = [] { return std::vector<portal::EventCatalogItem>{event_item("4321")}; };
    d.event_chooser = [&](QWidget*, const std::vector<portal::EventCatalogItem>& events, const QString&,
                          const QString& error) -> std::optional<EventChoice> {
        ++chooser_calls;
        EXPECT_TRUE(error.isEmpty());
        if (chooser_calls == 1) {
            // "Másik verseny" while the selection is open starts no second fetch and no second dialog.
            window->session().prompt_for_event_id();
            EXPECT_FALSE(window->background_tasks->is_running("event_catalog"));
            EXPECT_FALSE(window->event_load_button->isEnabled());
            return std::nullopt;
        }
        // The choice carries the role along with the event; a server needs no address, so that
        // field stays empty.
        return EventChoice{events.at(0), "server", ""};
    };
    MainWindow& w = build(std::nullopt, std::move(d));
    // A start-up event is refused until the operator chose one.
    EXPECT_FALSE(w.session().open_event("555"));
    EXPECT_EQ(w.status_label->text(), "A központi szerverhez előbb válassza ki a versenyt.");
    EXPECT_FALSE(w.session().current_event_id);

    // The button is disabled while the selection is open, so its return to enabled marks the end
    // of the first round.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return chooser_calls >= 1 && w.event_load_button->isEnabled(); }, 30000));
    // Runs the events still queued after the chooser returned, before the status text is read.
    QTest::qWait(0);
    EXPECT_EQ(w.status_label->text(), "Nincs kiválasztott verseny.");
    EXPECT_TRUE(journalled("Szerverindítási versenyválasztás elhalasztva"));

    // Starts the second round, in which the chooser returns the event.
    w.event_load_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session().current_event_id.has_value(); }, 30000));
    EXPECT_EQ(*w.session().current_event_id, "4321");
    // A successful choice clears the requirement, so later openings are no longer refused.
    EXPECT_FALSE(w.session().startup_event_selection_required);
    EXPECT_TRUE(journalled("Szerverindítási verseny kiválasztva"));
}

// The catalogue becomes a list with day headings between the competitions, here 2 headings and 3
// competitions, which makes 5 rows. The test then changes the choice and checks the width and
// place of the open list.
TEST_F(MainWindowTest, OpensAnEventFromItsCacheAndListsItsCompetitionsByDay)
{
    write_catalog("4321");
    // An id the catalogue does not have, so the remembered choice cannot be restored. The fallback
    // skips row 0, a heading that is no competition.
    settings->set_value("event/4321/competition", "999");
    // Fixes the screen at 1360 px, so the last column the open list may touch is 1359.
    screens.set_screens({look::ScreenInfo{"screen-0", {0, 0, 1360, 880}, {0, 0, 1360, 880}, 1.0, true}});
    MainWindow& w = build(event_item("4321"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.session().current_event_id.has_value(); }, 30000));

    EXPECT_EQ(w.header_event_name_label->text(), "Tavaszi díjugrató verseny");
    EXPECT_EQ(w.session().current_event_location, "Kavró lovaspálya");
    EXPECT_EQ(w.session().current_event_source, "dijugratas");
    EXPECT_EQ(w.event_id_label->text(), "Verseny: 4321");
    QComboBox& combo = *w.event_competition_combo;
    ASSERT_EQ(combo.count(), 5);
    EXPECT_EQ(combo.itemText(0), "  PÉNTEK  ·  2 VERSENYSZÁM");
    EXPECT_EQ(combo.itemText(1), "Péntek 09:00 | A1 100 cm Hiba-idő");
    // The start time appears as the catalogue has it: "9:30" gets no leading zero.
    EXPECT_EQ(combo.itemText(2), "Péntek 9:30 | A2 110 cm");
    EXPECT_EQ(combo.itemText(4), "✓ Szombat 14:00 | Nagydíj 130 cm");
    // The remembered competition is gone: the first competition row is chosen.
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(w.header_event_details_label->text(), "Startok: Péntek: 65  •  Szombat: 0  •  Összesen: 65");
    EXPECT_EQ(w.event_competition_start_label->text(), "09:00:00");

    // Choosing another competition remembers it.
    combo.setCurrentIndex(2);
    EXPECT_EQ(settings->text("event/4321/competition"), "502");
    EXPECT_TRUE(journalled("Versenyszám kiválasztva"));

    w.resize(1360, 880);
    w.show();
    // Past the dashboard's fade-in.
    QTest::qWait(400);
    combo.showPopup();
    // The view sits inside a top-level container that Qt creates for the open list. Its geometry,
    // not that of the view, shows where the list is on screen.
    QWidget* popup = combo.view()->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 30000));
    QTest::qWait(20);
    // The open list: at least 620 px wide and never past the screen's right edge.
    EXPECT_GE(popup->width(), 620);
    EXPECT_LE(popup->geometry().right(), 1359);
    // The open list is a window of its own: paint it over the window where it stands.
    if (const QByteArray dir = qgetenv("VYX_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QPixmap shot = w.grab();
        QPainter painter(&shot);
        // Both positions are in screen coordinates, so their difference is the list's place within
        // the grabbed window.
        painter.drawPixmap(popup->geometry().topLeft() - w.geometry().topLeft(), popup->grab());
        painter.end();
        shot.save(QString::fromLocal8Bit(dir) + "/main-window-selector-open.png");
    }
    combo.hidePopup();
}

} // namespace
} // namespace vyx::gui::main_window
