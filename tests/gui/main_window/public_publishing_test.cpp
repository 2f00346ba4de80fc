#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "../../support/excel_fixtures.h"
#include "../../support/free_port.h"
#include "../../support/web/real_public_web.h"
#include "common/clock.h"
#include "fake_portal.h"
#include "gui/look/screenshot.h"
#include "gui/main_window/main_window.h"
#include "gui/startup/network_config.h"
#include "gui/venue_link/public_publishing.h"
#include "http/response.h"
#include "loopback_server.h"
#include "main_window_fixture.h"
#include "portal/event_sources.h"
#include "tiny_pdf.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
using venue_link::official_result_class;
using venue_link::prize_awards;
using venue_link::PublicPublishingDeps;
using venue_link::PublicScheduleJob;
using venue_link::PublicScheduleSyncResult;
using venue_link::WindowPublicPublishing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The club carries blanks on both sides so that the result list test can see them trimmed. The
// licence also makes up the rider's name and the horse number.
models::RiderPtr rider(int order, const std::string& licence, const std::string& status)
{
    auto made =
        models::make_rider(order, licence, "Lovas " + licence, "H-" + licence, "Ló", " Klub ", "Ifjúsági");
    made->status = status;
    made->start_fee = 5000;
    return made;
}

// DNS and RUNNING are left out; FINISHED, WD and EL count as having started and keep their order,
// so L-5 moves up from fifth place to the third entry. The last argument comes back as the
// record's authoritative flag.
TEST(OfficialResultList, KeepsTheRidersWhoStartedInTheGivenOrder)
{
    const json schedule = {{"id", "501"}, {"title", "A1 100 cm"}, {"day", "Péntek"}};
    const models::RiderList riders = {rider(1, "L-1", "FINISHED"), rider(2, "L-2", "DNS"),
                                      rider(3, "L-3", "WD"), rider(4, "L-4", "RUNNING"),
                                      rider(5, "L-5", "EL")};
    const json record = official_result_class(schedule, riders, false);
    EXPECT_EQ(record["id"], "501");
    EXPECT_EQ(record["title"], "A1 100 cm");
    EXPECT_EQ(record["day"], "Péntek");
    EXPECT_EQ(record["authoritative"], false);
    ASSERT_EQ(record["entries"].size(), 3u);
    EXPECT_EQ(record["entries"][0]["license_no"], "L-1");
    EXPECT_EQ(record["entries"][0]["club"], "Klub");
    EXPECT_EQ(record["entries"][0]["start_fee"], 5000.0);
    EXPECT_EQ(record["entries"][1]["status"], "WD");
    EXPECT_EQ(record["entries"][2]["license_no"], "L-5");
}

// The two lists differ in a trailing blank, a doubled blank, letter case and an integer against a
// floating-point prize, yet have to compare equal. The row with prize 0 yields no award, so two
// published rows give one.
TEST(PrizeAwards, CompareCategoriesFoldedAndIgnoreRowsWithoutPrize)
{
    const json published = json::array(
        {{{"license_no", "L-1 "}, {"horse_no", "H-1"}, {"category", "Ifjúsági  Kupa"}, {"prize_huf", 30000}},
         {{"license_no", "L-2"}, {"horse_no", "H-2"}, {"category", "x"}, {"prize_huf", 0}}});
    const json web = json::array({{{"license_no", "L-1"},
                                   {"horse_no", "H-1"},
                                   {"category", "ifjúsági kupa"},
                                   {"prize_huf", 30000.0}}});
    EXPECT_EQ(prize_awards(published), prize_awards(web));
    EXPECT_EQ(prize_awards(published).size(), 1u);
}

// A window with the real publishing component; a job that waits for the test's word stands in for the
// portal and the public web, so that only the rules of starting are seen.
class ScheduleRules : public vyx::test::MainWindowFixture
{
protected:
    // Builds a tower window unless told another role. Role and web address are written to the
    // settings before the window is built. The publishing component is kept in a member as well as
    // in the window's services, so a test can call it directly.
    MainWindow& opened(const std::string& role = "tower")
    {
        settings->set_value("network/role", QString::fromStdString(role));
        settings->set_value("network/public_web_url", QStringLiteral("http://127.0.0.1:9"));
        MainWindowDeps d = deps();
        d.clock = &clock;
        PublicPublishingDeps p;
        p.build_startlists = [](const std::string&, const portal::PortalCompetitionList&) {
            return json::array();
        };
        // Records the job first and then blocks, so a test can look at a publication that has
        // started and not ended. This has to run on a worker: on the test's thread the loop would
        // not end, since release is set from there.
        p.schedule_job = [this](const PublicScheduleJob& job) {
            {
                std::lock_guard lock(mutex);
                jobs.push_back(job);
            }
            while (!release.load())
                std::this_thread::sleep_for(5ms);
            return PublicScheduleSyncResult{};
        };
        publishing = std::make_shared<WindowPublicPublishing>(std::move(p));
        d.services.publishing = publishing;
        MainWindow& w = build(std::nullopt, std::move(d));
        // The periodic timer could start publications of its own and upset the counts.
        w.timers.public_schedule_sync_timer->stop();
        w.session().current_event_id = QStringLiteral("555");
        w.session().current_event_url = QStringLiteral("https://portal.test/#/Event/Info?eventId=555");
        // The monotonic clock of a machine that has been running for a while.
        clock.advance(1000s);
        return w;
    }

    // Counts the jobs that have begun, whether or not they have ended.
    int started()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(jobs.size());
    }

    // Lets the held job end and waits, with the event loop running, until the component has taken
    // note of it. The flag is then lowered again so that the next job is held too, and a job begun
    // against the rules would still show as in flight.
    void finish()
    {
        release = true;
        ASSERT_TRUE(QTest::qWaitFor([this] { return !publishing->sync_in_flight(); }, 10000));
        release = false;
    }

    void TearDown() override
    {
        // A worker still in the waiting loop has to be let go before the base fixture takes the
        // window down; it also reads members of this fixture.
        release = true;
        MainWindowFixture::TearDown();
    }

    common::FakeClock clock;
    std::shared_ptr<WindowPublicPublishing> publishing;
    std::mutex mutex;
    std::vector<PublicScheduleJob> jobs;
    std::atomic<bool> release{false};
};

TEST_F(ScheduleRules, OnlyATowerOrServerPublishesAndATickWaitsFiftyFiveSeconds)
{
    for (const char* role : {"office", "display"}) {
        SCOPED_TRACE(role);
        opened(role);
        publishing->schedule_public_event_startlists(false);
        EXPECT_FALSE(publishing->sync_in_flight());
        // The window of one role is gone before the next role builds its own.
        window.reset();
    }
    MainWindow& w = opened("tower");
    publishing->schedule_public_event_startlists(false);
    ASSERT_TRUE(publishing->sync_in_flight());
    // The in-flight flag can rise before the worker has stored its job, so jobs[0] is read after
    // the count has reached 1. From then on the worker just polls release and no longer touches
    // the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 10000));
    EXPECT_EQ(jobs[0].event_url, w.session().current_event_url.toStdString());
    EXPECT_EQ(jobs[0].config.role, "tower");
    EXPECT_TRUE(jobs[0].publish_payments);
    EXPECT_FALSE(jobs[0].active_protocol_override);
    finish();

    // 40 s after the start a tick does nothing and leaves nothing pending; 60 s after it publishes.
    clock.advance(40s);
    publishing->schedule_public_event_startlists(false);
    EXPECT_FALSE(publishing->sync_in_flight());
    EXPECT_FALSE(publishing->sync_pending());
    clock.advance(20s);
    publishing->schedule_public_event_startlists(false);
    EXPECT_TRUE(publishing->sync_in_flight());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 10000));
    finish();

    // Without a portal address nothing starts.
    clock.advance(60s);
    // Another 60 s have passed, so the 55 s interval cannot be what holds this tick back; the
    // empty address is.
    w.session().current_event_url.clear();
    publishing->schedule_public_event_startlists(false);
    EXPECT_FALSE(publishing->sync_in_flight());
}

TEST_F(ScheduleRules, TwoForcedRequestsDuringAPublicationGiveOneImmediateRerun)
{
    MainWindow& w = opened("office");
    // An office machine with its protocol open publishes as a tower, with the protocol's live start list.
    w.session().round().session_active = true;
    fake->live_payload_answer = [] {
        return json{{"competition_id", "501"}, {"startlist", json::array({{{"start_order", 1}}})}};
    };
    // An open protocol alone does not let an office machine publish on an ordinary tick; the
    // forced request after it does.
    publishing->schedule_public_event_startlists(false);
    EXPECT_FALSE(publishing->sync_in_flight());
    publishing->schedule_public_event_startlists(true);
    ASSERT_TRUE(publishing->sync_in_flight());
    // Both requests arrive while the first job is held and collapse into one pending mark, flagged
    // immediate. The rerun below starts without the clock being advanced, so the 55 s interval
    // does not apply to it.
    publishing->schedule_public_event_startlists(true);
    publishing->schedule_public_event_startlists(true);
    EXPECT_TRUE(publishing->sync_pending());
    EXPECT_TRUE(publishing->sync_pending_immediate());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, 10000));
    EXPECT_EQ(jobs[0].config.role, "tower");
    ASSERT_TRUE(jobs[0].active_protocol_override);
    EXPECT_EQ((*jobs[0].active_protocol_override)["startlist"], json::array({{{"start_order", 1}}}));

    // The flag stays up this time, so the rerun passes straight through the waiting loop.
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !publishing->sync_in_flight(); }, 10000));
    // Gives a third publication, had one been queued, time to start before the jobs are counted.
    QTest::qWait(50);
    EXPECT_EQ(started(), 2);
    EXPECT_FALSE(publishing->sync_pending());
}

// The real job: the federation portal's stand-in with a class of three starts (7) and one of none (8),
// the real public web as the event's public site.
class SchedulePublication : public vyx::test::MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The portal is running before its address goes into the endpoint configuration, and the
        // event's address is derived after that, so that it can follow the configured endpoints.
        portal.start();
        portal::configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        event_url = portal::event_url_for_source("dijugratas", EVENT);
        portal.set_competition_tree(
            R"([{"data": "Tavaszi Kupa", "children": [{"data": "Péntek", "attr": {"id": "day1"},
            "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "state": 0, "entries": 3}},
                         {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "state": 0, "entries": 0}}]}]}])");
        portal.set_event_info("<ul><li style=\"font-weight:bold;\">Kincsem Park</li></ul><p>Üdvözlünk</p>");
        portal.set_file("AgendaPdf",
                        vyx::test::tiny_pdf({{"Időrend", "08:00-10:00 5.) 120 cm 10:30-12:00 6.) 130 cm"}}));
        // The entry workbook served by the portal holds one rider. The lists that go out to the
        // public web come from packages() instead.
        excel::test::StartlistFixture fixture;
        fixture.class_name = "5.) 120 cm";
        fixture.rows = {{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
                         std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string(""),
                         0.0}};
        const fs::path workbook = output_dir() / "fixture.xlsx";
        // The directory has to exist before the workbook is written into it; the file's bytes are
        // then handed to the portal.
        fs::create_directories(output_dir());
        excel::test::write_startlist_fixture(workbook, fixture);
        portal.set_file("EntryXls", common::read_file(workbook).value_or(""));
        settings->set_value("network/server_url", QStringLiteral("http://127.0.0.1:9"));
        settings->set_value("network/role", QStringLiteral("tower"));
    }
    void TearDown() override
    {
        // The endpoints are set through a free function and do not belong to the window. The
        // window therefore goes first, and the configuration is then reset for the tests that
        // follow.
        window.reset();
        portal::configure_portal_endpoints({});
        MainWindowFixture::TearDown();
    }

    // Starts a public web under the test's own directory, creates the event in it and stores
    // credential and address in the secrets and settings. The tests here call it before opened().
    void start_public_web()
    {
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", std::string("/api/admin/events/") + EVENT,
            {{"id", EVENT}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
        // An UPDATE changes existing rows and adds none, so the event must already have been
        // created by the request above.
        web->execute(std::string("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '") + EVENT + "'");
        settings->set_value("network/public_web_url", QString::fromStdString(web->url()));
    }

    // Serves as a start-list row in packages() and, in one test, as a row of the web's results
    // answer, so an award read back has the same fields as the one sent.
    static json row(int order, const std::string& licence, const std::string& status, int prize)
    {
        return {{"start_order", order},       {"license_no", licence}, {"rider_name", "Lovas " + licence},
                {"horse_no", "H-" + licence}, {"horse_name", "Ló"},    {"club", "Klub"},
                {"category", "Ifjúsági"},     {"status", status},      {"prize_huf", prize}};
    }

    // Packages of both classes; class 7 has three prizes, one of them for a rider who withdrew.
    static json packages()
    {
        // Class 7 declares its prizes complete and has awards of 30000, 20000 and 10000. Class 8
        // has a row as well, so an empty list is not the reason when it is not published; the
        // portal reports 0 entries for it.
        return json::array(
            {{{"competition_external_id", "7"},
              {"competition", "5.) 120 cm"},
              {"event_name", "Tavaszi Kupa"},
              {"prizes_complete", true},
              {"startlist", json::array({row(1, "L-1", "FINISHED", 30000), row(2, "L-2", "FINISHED", 20000),
                                         row(3, "L-3", "WD", 10000)})}},
             {{"competition_external_id", "8"},
              {"competition", "6.) 130 cm"},
              {"event_name", "Tavaszi Kupa"},
              {"startlist", json::array({row(1, "L-9", "NOT_STARTED", 0)})}}});
    }

    // Sets no schedule_job, unlike ScheduleRules, so the component's own job runs against the
    // servers of the test. Replaced are the dialog runner, the start-list builder and the payment
    // snapshot.
    MainWindow& opened()
    {
        MainWindowDeps d = deps();
        d.clock = &clock;
        PublicPublishingDeps p;
        p.data_dir = data_dir();
        p.portal_transport.ca_file = portal.ca_file();
        // Takes the place of a modal run, which would block the test until somebody closed the
        // box. Text and title are noted together, so the same index in dialogs and titles means
        // the same box.
        p.dialog_runner = [this](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (box) {
                dialogs.push_back(box->detailedText());
                titles.push_back(box->windowTitle());
            }
            if (box && screenshot) {
                box->show();
                // The reviewer sees the lines too.
                for (QAbstractButton* button : box->buttons()) {
                    // QMessageBox gives its button for the detailed text the action role, so the
                    // click unfolds the lines.
                    if (box->buttonRole(button) == QMessageBox::ActionRole)
                        button->click();
                }
                // Lets the unfolded box lay itself out and paint before the picture is taken.
                QCoreApplication::processEvents();
                look::save_screenshot(*box, QStringLiteral("dialog-prize-sync-warning"));
                box->hide();
            }
            return 0;
        };
        p.build_startlists = [](const std::string&, const portal::PortalCompetitionList&) {
            return packages();
        };
        // Counts its calls, so a count that stays at 0 shows that the payments were held back.
        p.publish_payment_snapshot = [this](const std::string&, const portal::PortalCompetitionList&,
                                            const net::client::SyncConfig&, const std::string&) {
            ++snapshots;
            return json::object();
        };
        publishing = std::make_shared<WindowPublicPublishing>(std::move(p));
        d.services.publishing = publishing;
        MainWindow& w = build(std::nullopt, std::move(d));
        // With the timer stopped, publications start where a test asks for one.
        w.timers.public_schedule_sync_timer->stop();
        w.session().current_event_id = QString::fromLatin1(EVENT);
        w.session().current_event_url = QString::fromStdString(event_url);
        clock.advance(1000s);
        return w;
    }

    // The 60 s exceed the 55 s interval, so an ordinary tick is enough to start a publication. The
    // wait is long because the job talks to servers over HTTP. A failed ASSERT leaves this helper
    // and not the calling test, which goes on.
    void publish_once()
    {
        clock.advance(60s);
        publishing->schedule_public_event_startlists(false);
        ASSERT_TRUE(publishing->sync_in_flight());
        ASSERT_TRUE(QTest::qWaitFor([this] { return !publishing->sync_in_flight(); }, 90000));
    }

    // Needs start_public_web() to have run, because web is null until then.
    json public_competitions()
    {
        return json::parse(web->call("GET", std::string("/api/events/") + EVENT + "/competitions").body);
    }

    static constexpr const char* EVENT = "555";
    vyx::test::FakePortal portal;
    std::string event_url;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    common::FakeClock clock;
    std::shared_ptr<WindowPublicPublishing> publishing;
    std::vector<QString> dialogs;
    std::vector<QString> titles;
    int snapshots = 0;
    // Whether the warning dialog is written for the reviewer.
    bool screenshot = false;
};

TEST_F(SchedulePublication, APrizeTheWebDoesNotKeepIsReportedOnceAndHoldsThePaymentsBack)
{
    start_public_web();
    screenshot = true;
    MainWindow& w = opened();
    w.resize(1360, 880);
    w.show();
    publish_once();

    // Only the class with starts went out.
    const json listed = public_competitions();
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    std::vector<std::string> external;
    for (const auto& competition : listed)
        external.push_back(competition.value("external_id", std::string()));
    EXPECT_EQ(external, std::vector<std::string>{"7"});

    // The withdrawn rider's prize is not kept by the web: 3 expected, 2 public, after one republication.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(titles[0], QStringLiteral("Pénzdíj-visszatöltési hiba"));
    EXPECT_EQ(dialogs[0],
              QStringLiteral("5.) 120 cm: A webes visszaellenőrzés eltérő pénzdíjakat talált (várt: "
                             "3 tétel, web: 2 tétel)."));
    EXPECT_EQ(w.status_label->text(),
              QStringLiteral("Pénzdíj-visszatöltési hiba – részletek a hibaablakban."));
    EXPECT_EQ(snapshots, 0);
    EXPECT_TRUE(journalled("Teljes napirend és startlisták frissítve"));
    bool counted = false;
    // Action and details have to meet in one entry: event 555 with one published class, as class 8
    // stayed at home.
    for (const auto& entry : journal())
        counted |= entry.action == "Teljes napirend és startlisták frissítve" &&
                   entry.details == "555 | 1 versenyszám";
    EXPECT_TRUE(counted);

    // The same warning on the next publication: no second dialog.
    publish_once();
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(snapshots, 0);
}

TEST_F(SchedulePublication, AResultPublishedSinceTheEventWasReadStopsItsDeletionAtOnce)
{
    start_public_web();
    settings->set_value("network/role", QStringLiteral("server"));
    MainWindow& w = opened();
    // The event as read at its opening: nothing published yet.
    w.session().online_competitions =
        json::array({{{"id", "7"}, {"name", "5.) 120 cm"}, {"state", 0}, {"results", 0}},
                     {{"id", "8"}, {"name", "6.) 130 cm"}, {"state", 0}, {"results", 0}}});
    // Makes class 7 the current one, which is the class the deletion below is about.
    w.refill_competition_selector(w.session().online_competitions, QStringLiteral("7"));
    auto rider = std::make_shared<models::Rider>();
    rider->rider_name = "Kovács Ödön";
    rider->status = "FINISHED";
    rider->time = 61.5;
    w.competition.startlist = {rider};
    ASSERT_FALSE(w.session().result_deletion().competition_has_published_result(QStringLiteral("7")));

    // Meanwhile the portal published class 7's result; the background pass brings the news.
    portal.set_competition_tree(
        R"([{"data": "Tavaszi Kupa", "children": [{"data": "Péntek", "attr": {"id": "day1"},
        "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "state": 4, "entries": 3}},
                     {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "state": 0, "entries": 0}}]}]}])");
    // Along with state 4 the portal now also has result files to serve.
    portal.set_file("ResultPdf", vyx::test::tiny_pdf({{"Eredmény"}}));
    portal.set_file("ResultpPdf", vyx::test::tiny_pdf({{"Díjazás"}}));
    publish_once();

    // The protocol window asks the same question of its owner.
    EXPECT_TRUE(w.session().result_deletion().competition_has_published_result(QStringLiteral("7")))
        << w.session().online_competitions.dump();
    EXPECT_FALSE(w.session().result_deletion().competition_has_published_result(QStringLiteral("8")));
    // The refreshed state stops the deletion at a prompt, and the rider keeps the time of 61.5.
    w.session().result_deletion().clear_current_competition_results();
    ASSERT_FALSE(prompter.calls().empty());
    EXPECT_EQ(prompter.calls()[0].title, QStringLiteral("Az eredmény már közzé van téve"));
    EXPECT_EQ(w.competition.startlist[0]->time, 61.5);
}

// A public web whose start-list route takes the lists and whose results route fails.
TEST_F(SchedulePublication, AReadBackThatFailsOnlySaysSoInTheStatusLine)
{
    vyx::test::LoopbackServer fake_web;
    std::atomic<int> puts{0};
    fake_web.router().put("/api/admin/events/{event_id}/startlists", [&](const http::Request&) {
        // Counts how often the lists are sent. The expected 1 means that a failed read-back does
        // not cause a second sending, whereas differing prizes do.
        ++puts;
        return http::json_response(json{{"updated", 1}});
    });
    // Ties the external id 7, under which the class was sent, to the web's own id 41.
    fake_web.router().get("/api/events/{event_id}/competitions", [](const http::Request&) {
        return http::json_response(json::array({{{"id", 41}, {"external_id", "7"}}}));
    });
    fake_web.router().get("/api/competitions/{competition_id}/results", [](const http::Request&) {
        return http::json_response(json{{"detail", "Belső hiba"}}, 500);
    });
    fake_web.start();
    secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, "organiser-desktop-token");
    settings->set_value("network/public_web_url", QString::fromStdString(fake_web.url("")));
    MainWindow& w = opened();
    publish_once();

    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(w.status_label->text(),
              QStringLiteral("Webes pénzdíj-ellenőrzés függőben – automatikus újrapróbálás."));
    EXPECT_TRUE(journalled("Pénzdíj-visszaellenőrzés későbbre halasztva"));
    EXPECT_EQ(snapshots, 0);
    EXPECT_EQ(puts.load(), 1);

    // A publication without warnings clears the line.
    publishing->public_schedule_sync_succeeded(PublicScheduleSyncResult{});
    EXPECT_TRUE(w.status_label->text().isEmpty());
}

// A public web that keeps only one of the three prizes: the lists go out once more, then the dialog.
TEST_F(SchedulePublication, DifferingPrizesArePublishedOnceMoreBeforeTheOperatorIsTold)
{
    vyx::test::LoopbackServer fake_web;
    std::atomic<int> puts{0};
    fake_web.router().put("/api/admin/events/{event_id}/startlists", [&](const http::Request&) {
        ++puts;
        return http::json_response(json{{"updated", 1}});
    });
    fake_web.router().get("/api/events/{event_id}/competitions", [](const http::Request&) {
        return http::json_response(json::array({{{"id", 41}, {"external_id", "7"}}}));
    });
    // The answer stays the same on the second reading, so sending the lists again does not help: 2
    // sendings, then one dialog with 3 awards expected and 1 found.
    fake_web.router().get("/api/competitions/{competition_id}/results", [](const http::Request&) {
        return http::json_response(json::array({row(1, "L-1", "FINISHED", 30000)}));
    });
    fake_web.start();
    secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, "organiser-desktop-token");
    settings->set_value("network/public_web_url", QString::fromStdString(fake_web.url("")));
    opened();
    publish_once();

    EXPECT_EQ(puts.load(), 2);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0],
              QStringLiteral("5.) 120 cm: A webes visszaellenőrzés eltérő pénzdíjakat talált (várt: "
                             "3 tétel, web: 1 tétel)."));
    EXPECT_EQ(snapshots, 0);
}

// No publication runs here; the warning is built by hand. Passed a second time it is recognised
// and opens no dialog. Clearing forgets it, so the third call opens the second dialog.
TEST_F(SchedulePublication, AClearedWarningIsShownAgainWhenItComesBack)
{
    MainWindow& w = opened();
    portal::PrizeSyncWarning warning;
    warning.competition_id = "7";
    warning.kind = "prize_audit_rejected";
    // The blanks around the reason do not appear in the dialog's line.
    warning.reason = "  A díjlista hiányos. ";
    publishing->show_prize_sync_warning({warning});
    publishing->show_prize_sync_warning({warning});
    ASSERT_EQ(dialogs.size(), 1u);
    // Without a title the id names the class.
    EXPECT_EQ(dialogs[0], QStringLiteral("7: A díjlista hiányos."));

    publishing->clear_prize_sync_warning();
    EXPECT_TRUE(w.status_label->text().isEmpty());
    publishing->show_prize_sync_warning({warning});
    EXPECT_EQ(dialogs.size(), 2u);
    // Once the runner has returned, no dialog is left registered.
    EXPECT_EQ(publishing->prize_sync_warning_dialog(), nullptr);
}

// The payment snapshot and the charges prefetch with stand-ins for the payments side that wait for the
// test's word.
class PaymentPublishing : public vyx::test::MainWindowFixture
{
protected:
    MainWindow& opened()
    {
        settings->set_value("network/public_web_url", QStringLiteral("http://127.0.0.1:9"));
        MainWindowDeps d = deps();
        d.clock = &clock;
        PublicPublishingDeps p;
        p.publish_payment_snapshot = [this](const std::string& event_id, const portal::PortalCompetitionList&,
                                            const net::client::SyncConfig&, const std::string&) {
            {
                std::lock_guard lock(mutex);
                snapshot_events.push_back(event_id);
            }
            wait_for_word();
            // This number comes back in the journal entry as "3 elszámolás".
            return json{{"updated", 3}};
        };
        p.download_charges = [this](const std::string& url, const std::string& event_id) {
            {
                std::lock_guard lock(mutex);
                downloads.push_back(event_id);
                download_urls.push_back(url);
            }
            wait_for_word();
            // The path is made from the event id and no file is written there. A test can thus
            // tell from the kept file name whose charges were kept.
            return payments::DownloadResult{"/cache/" + event_id + ".xlsx", {}};
        };
        publishing = std::make_shared<WindowPublicPublishing>(std::move(p));
        d.services.publishing = publishing;
        MainWindow& w = build(std::nullopt, std::move(d));
        // Snapshots are to come from the tests' own calls and from a finished prefetch, not from
        // the timer.
        w.timers.public_payment_sync_timer->stop();
        w.session().current_event_id = QStringLiteral("555");
        clock.advance(1000s);
        return w;
    }

    void wait_for_word()
    {
        while (!release.load())
            std::this_thread::sleep_for(5ms);
    }

    int downloads_of(const std::string& event_id)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(downloads.begin(), downloads.end(), event_id));
    }

    // Returns a copy made under the lock, so the caller can read it while a worker adds to the
    // list.
    std::vector<std::string> snapshots()
    {
        std::lock_guard lock(mutex);
        return snapshot_events;
    }

    void TearDown() override
    {
        // Snapshots and downloads still waiting are let go before the base fixture takes the
        // window down.
        release = true;
        MainWindowFixture::TearDown();
    }

    common::FakeClock clock;
    std::shared_ptr<WindowPublicPublishing> publishing;
    std::mutex mutex;
    std::vector<std::string> snapshot_events;
    std::vector<std::string> downloads;
    std::vector<std::string> download_urls;
    std::atomic<bool> release{false};
};

TEST_F(PaymentPublishing, SnapshotsStartTwelveSecondsApartAndNotWhileThePaymentsWindowIsShown)
{
    MainWindow& w = opened();
    publishing->schedule_public_payment_snapshot();
    ASSERT_TRUE(publishing->payment_sync_in_flight());
    // A request while it runs waits; it starts once the first ends, 12 s after the first start.
    publishing->schedule_public_payment_snapshot();
    EXPECT_TRUE(publishing->payment_sync_pending());
    // The clock stands 13 s after the first start when the waiting request gets its turn, past the
    // 12 s. The next interval counts from this second start.
    clock.advance(13s);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snapshots().size() == 2 && !publishing->payment_sync_in_flight(); }, 10000));
    // Held again, so that a snapshot started against the rules would still be in flight when the
    // test looks.
    release = false;
    bool journalled_count = false;
    for (const auto& entry : journal())
        journalled_count |=
            entry.action == "Fizetési adatok háttérben frissítve" && entry.details == "555 | 3 elszámolás";
    EXPECT_TRUE(journalled_count);

    // Within 12 s of the last start nothing starts.
    clock.advance(5s);
    publishing->schedule_public_payment_snapshot();
    EXPECT_FALSE(publishing->payment_sync_in_flight());

    // The payments window publishes the rows itself while it is shown.
    clock.advance(60s);
    QWidget payments;
    payments.show();
    w.active_payments_window = &payments;
    publishing->schedule_public_payment_snapshot();
    EXPECT_FALSE(publishing->payment_sync_in_flight());
    // The widget is local to the test, so the main window must not keep its address beyond the
    // end.
    w.active_payments_window = nullptr;
}

TEST_F(PaymentPublishing, ThePrefetchKeepsTheChargesAndAskedForAnotherEventFetchesItNext)
{
    MainWindow& w = opened();
    // Without a charges address (an id that is not a number) nothing is fetched.
    publishing->prefetch_payments("abc");
    EXPECT_FALSE(w.venue_link_state.payment_prefetch_thread);
    EXPECT_EQ(w.venue_link_state.payments_connection_detail, QStringLiteral("nincs beállítva"));

    publishing->prefetch_payments("555");
    ASSERT_TRUE(w.venue_link_state.payment_prefetch_thread);
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloads_of("555") == 1; }, 10000));
    {
        // The worker writes these lists under the same mutex; the inner block gives it back before
        // the next download needs it.
        std::lock_guard lock(mutex);
        EXPECT_NE(download_urls[0].find("555"), std::string::npos);
    }
    // The operator opens another event while the download runs: its charges are fetched once it ends,
    // the first event's result is dropped.
    w.session().current_event_id = QStringLiteral("556");
    publishing->prefetch_payments("556");
    release = true;
    // A download is counted as soon as it begins, so the end of the prefetch thread is awaited too
    // before its result is read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return downloads_of("556") == 1 && !w.venue_link_state.payment_prefetch_thread; }, 10000));
    ASSERT_TRUE(w.venue_link_state.prefetched_payment);
    // The id in the name shows whose charges these are: those of 555 also finished downloading,
    // but were not kept.
    EXPECT_EQ((*w.venue_link_state.prefetched_payment)["file_name"], "/cache/556.xlsx");
    EXPECT_TRUE(w.venue_link_state.payments_connection_ok);
    EXPECT_EQ(w.venue_link_state.payments_connection_detail, QStringLiteral("elérhető"));
    EXPECT_EQ(downloads_of("555"), 1);
    // A successful prefetch asks for a payment snapshot of the open event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snapshots().empty(); }, 10000));
    EXPECT_EQ(snapshots().back(), "556");

    // New results forget the kept charges and fetch them again.
    publishing->refresh_payments_after_results();
    // Looked at before the event loop runs again. The release flag is still up, so the new
    // download is not held.
    EXPECT_FALSE(w.venue_link_state.prefetched_payment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloads_of("556") == 2; }, 10000));
}

} // namespace
} // namespace vyx::gui::main_window
