/*
 * Checks how pending change requests from the public web become a notice button in the main
 * window. One table test feeds JSON straight to the two helper functions. The fixture tests
 * instead run a real web server on loopback, insert rows into its database and poll through the
 * component the window holds. Each poll compares the answer with the ids the window remembers, and
 * the tests read the outcome from the button, the alert counter, the journal and those remembered
 * ids.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>

#include "../../support/free_port.h"
#include "../../support/web/real_public_web.h"
#include "gui/look/screenshot.h"
#include "gui/main_window/main_window.h"
#include "gui/venue_link/web_change_requests.h"
#include "gui/network/user_management_dialog.h"
#include "gui/startup/network_config.h"
#include "main_window_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
using venue_link::pending_web_requests;
using venue_link::PendingWebRequests;
using venue_link::web_request_notice_text;
using venue_link::WindowWebChangeRequests;

// Used as the event id in the admin call, in the SQL texts and as the window's current event, so a
// poll finds the seeded rows only while these agree.
constexpr const char* EVENT = "812";

TEST(WebChangeRequestNotice, SummarisesTheKindsOfThePendingRequests)
{
    struct Case
    {
        const char* name;
        json requests;
        const char* text;
    };
    // The number before "függőben" counts ids, while the kinds are listed once each: withdraw,
    // withdraw, change_horse gives two labels and 3. Beyond two labels the rest shrink to a
    // number, so four kinds read as two names and "+2".
    const Case cases[] = {
        {"two kinds, one twice",
         json::array({{{"id", 1}, {"action", "withdraw"}},
                      {{"id", 2}, {"action", "withdraw"}},
                      {{"id", 3}, {"action", "change_horse"}}}),
         "Új online módosítási kérelem\nNevezés visszavonása · Lócsere  •  3 függőben"},
        {"four kinds",
         json::array({{{"id", 1}, {"action", "move_class"}},
                      {{"id", 2}, {"action", "swap_order"}},
                      {{"id", 3}, {"action", "change_start_order"}},
                      {{"id", 4}, {"action", "other"}}}),
         "Új online módosítási kérelem\nÁthelyezés másik versenyszámba · Indulási sorrend cseréje · +2 "
         "további  •  4 függőben"},
        {"an unknown kind, a request without an id",
         json::array({{{"id", "7"}, {"action", "rename_horse"}}, {{"action", "withdraw"}}}),
         "Új online módosítási kérelem\nNevezésmódosítás  •  1 függőben"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the last case the text id "7" counts, the unknown action gets the general label, and
        // the entry without an id is left out, which gives 1 rather than 2.
        const PendingWebRequests pending = pending_web_requests(c.requests);
        EXPECT_EQ(web_request_notice_text(pending.labels, pending.ids.size()), QString::fromUtf8(c.text));
    }
    // An answer that is no list holds no request.
    EXPECT_TRUE(pending_web_requests(json::object()).ids.empty());
}

// A window with the real change-request component against the real public web on loopback; its timer
// is stopped so that only the test polls.
class WebChangeRequestsWindow : public vyx::test::MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", std::string("/api/admin/events/") + EVENT,
            {{"id", EVENT}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        // Both secret and address must be stored before opened() builds the window that uses them.
        secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
        web->execute(std::string("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '") + EVENT + "'");
        settings->set_value("network/public_web_url", QString::fromStdString(web->url()));
        settings->set_value(
            "network/server_url",
            QString::fromStdString("http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM))));
    }

    MainWindow& opened()
    {
        // The component is created and its alert replaced by a counter before the window is built.
        // The timer is stopped before events are processed, so no tick can start a poll the test
        // did not ask for.
        MainWindowDeps d = deps();
        requests = std::make_shared<WindowWebChangeRequests>();
        requests->alert = [this] { ++alerts; };
        d.services.web_requests = requests;
        MainWindow& w = build(std::nullopt, std::move(d));
        w.timers.web_request_timer->stop();
        w.resize(1360, 880);
        w.show();
        QCoreApplication::processEvents();
        w.session().current_event_id = QString::fromLatin1(EVENT);
        return w;
    }

    // One request of a rider on the web, created after the ones before it.
    void seed(const std::string& action)
    {
        // The counter is the last digit of the seconds, so the first request gets 10:00:01 and the
        // second 10:00:02. The stamp has room for one digit only, which limits a test to nine
        // requests.
        ++seeded;
        const std::string stamp = "2026-03-01T10:00:0" + std::to_string(seeded) + ".000+00:00";
        web->execute(
            "INSERT INTO entry_change_requests (event_id, requester_name, requester_email, "
            "request_type, details, status, admin_note, created_at, action, payload_json) VALUES ('" +
            std::string(EVENT) + "', 'Nagy Anna', 'anna@example.hu', '" + action + "', '', 'pending', '', '" +
            stamp + "', '" + action + "', '{}')");
    }

    void poll()
    {
        // The flag must be up right after the call, otherwise the wait would succeed at once
        // without any answer. Waiting runs the event loop for up to 20 seconds. A failed assertion
        // leaves this helper only, not the calling test.
        requests->poll_web_change_requests();
        ASSERT_TRUE(requests->poll_in_flight());
        ASSERT_TRUE(QTest::qWaitFor([this] { return !requests->poll_in_flight(); }, 20000));
    }

    // isVisible() is also false while the window itself is hidden, so this relies on opened()
    // having shown it.
    bool notice_shown() const { return window->web_request_button->isVisible(); }
    QString notice_text() const { return window->web_request_button->text(); }

    // Held by pointer so that a test can destroy the server in the middle of its run.
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::shared_ptr<WindowWebChangeRequests> requests;
    int alerts = 0;
    int seeded = 0;
};

TEST_F(WebChangeRequestsWindow, PendingRequestsSlideInTheNoticeOnceAndANewOneBringsItBack)
{
    MainWindow& w = opened();
    seed("withdraw");
    seed("withdraw");
    seed("change_horse");
    poll();
    ASSERT_TRUE(notice_shown());
    EXPECT_EQ(notice_text(),
              QStringLiteral("Új online módosítási kérelem\nNevezés visszavonása · Lócsere  •  "
                             "3 függőben"));
    EXPECT_TRUE(w.web_request_animation);
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(journalled("3 új webes módosítási kérelem érkezett"));
    // Jumps the slide-in to 420 ms so that the picture does not depend on how much time has
    // passed.
    if (w.web_request_animation)
        w.web_request_animation->setCurrentTime(420);
    look::save_screenshot(w, QStringLiteral("main-window-web-request-notice"));

    // The same answer again: the notice stays in place, nothing new.
    poll();
    EXPECT_TRUE(notice_shown());
    EXPECT_EQ(alerts, 1);

    // The click acknowledges the three and opens the request centre; the same three stay quiet.
    w.web_request_button->click();
    EXPECT_FALSE(notice_shown());
    EXPECT_NE(w.active_user_management_dialog, nullptr);
    poll();
    EXPECT_FALSE(notice_shown());
    EXPECT_EQ(alerts, 1);

    // A further request slides the notice in with all pending kinds, beeps and raises.
    seed("move_class");
    poll();
    ASSERT_TRUE(notice_shown());
    // Three different kinds are now pending, so two are named and one becomes "+1", while the 4
    // includes the three acknowledged requests.
    EXPECT_EQ(notice_text(),
              QStringLiteral("Új online módosítási kérelem\nNevezés visszavonása · Lócsere · +1 "
                             "további  •  4 függőben"));
    EXPECT_EQ(alerts, 2);
    // The journal counts the new arrivals only: 1 here, although 4 are pending.
    EXPECT_TRUE(journalled("1 új webes módosítási kérelem érkezett"));

    // All decided on the web: the notice hides at the next answer.
    web->execute(std::string("UPDATE entry_change_requests SET status = 'approved' WHERE event_id = '") +
                 EVENT + "'");
    poll();
    EXPECT_FALSE(notice_shown());
    // Acknowledged ids are dropped together with the pending ones once the web reports nothing
    // pending.
    EXPECT_TRUE(w.venue_link_state.last_pending_web_request_ids.empty());
    EXPECT_TRUE(w.venue_link_state.dismissed_web_request_ids.empty());
}

TEST_F(WebChangeRequestsWindow, AcknowledgedRequestsStayQuietUntilAThirdArrives)
{
    MainWindow& w = opened();
    seed("withdraw");
    seed("change_horse");
    poll();
    ASSERT_TRUE(notice_shown());
    w.web_request_button->click();
    poll();
    EXPECT_FALSE(notice_shown());
    EXPECT_EQ(alerts, 1);

    seed("withdraw");
    poll();
    ASSERT_TRUE(notice_shown());
    EXPECT_TRUE(w.web_request_animation);
    // The third request repeats a known kind, so the text keeps two labels without a "+" part and
    // only the count rises to 3.
    EXPECT_EQ(notice_text(),
              QStringLiteral("Új online módosítási kérelem\nNevezés visszavonása · Lócsere  •  "
                             "3 függőben"));
    EXPECT_EQ(alerts, 2);
}

TEST_F(WebChangeRequestsWindow, AFailedPollAndAWindowWithoutEventChangeNothing)
{
    MainWindow& w = opened();
    seed("withdraw");
    poll();
    ASSERT_TRUE(notice_shown());
    const QString before = notice_text();

    // The web goes away: the poll fails quietly and the notice stays as it was.
    web.reset();
    // The helper's wait also proves that a failed request clears the in-flight flag; otherwise it
    // would time out here.
    poll();
    EXPECT_TRUE(notice_shown());
    EXPECT_EQ(notice_text(), before);
    EXPECT_EQ(w.venue_link_state.last_pending_web_request_ids, (std::set<QString>{"1"}));
    EXPECT_EQ(alerts, 1);
    bool noted = false;
    for (const auto& entry : journal())
        noted |= entry.action == "web_request_poll átmenetileg sikertelen" && entry.severity == "info";
    EXPECT_TRUE(noted);

    // Without an open event no request is asked for.
    w.session().current_event_id.reset();
    // Called directly because the poll() helper asserts that a request has started, which must not
    // happen here.
    requests->poll_web_change_requests();
    EXPECT_FALSE(requests->poll_in_flight());
}

} // namespace
} // namespace vyx::gui::main_window
