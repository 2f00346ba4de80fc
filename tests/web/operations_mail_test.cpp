/*
 * Runs the mail routes against a fake SMTP server and the address notifier against a fake HTTPS
 * endpoint, both on loopback, and inspects what those servers received. Mail tests change the
 * fixture's settings, send requests as the developer or a desktop, and then compare the answer
 * with the captured message; they run per database backend. The notifier tests need no database
 * and use a fake clock, so the waiting interval passes without delay.
 */
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "operations_fixture.h"
#include "smtp/smtp_fake.h"
#include "web/operations/indexnow.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;

// Adds the mail settings, an event with an owner and a sample rider mail to the operations
// fixture.
class MailRoutes : public test::OperationsTest
{
protected:
    // Call this before sending, and keep the fake alive until the requests are done, because the
    // settings point at its port.
    void use_mail(const vyx::test::SmtpFake& fake, bool implicit_tls)
    {
        settings.smtp_host = "127.0.0.1";
        settings.smtp_port = fake.port();
        settings.smtp_username = "mailer";
        settings.smtp_password = "mail-secret";
        settings.mail_from = "kavro@vyx.test";
        settings.smtp_ssl = implicit_tls;
        // Stays on in both modes. With implicit TLS also on, the session is encrypted from the
        // start and the tests expect no STARTTLS.
        settings.smtp_starttls = true;
        // Lets the client verify the certificate that the fake presents.
        settings.tls_ca_file = fake.ca_file().string();
    }
    // Commits in a session of its own, so the row is visible to the sessions that requests open
    // later. An empty owner makes an event without an organiser.
    void add_event(const std::string& id, const std::string& owner)
    {
        Session s = db->session();
        Record event(tables::EVENTS);
        event.set("id", id).set("name", "Tavaszi díjugrató").set("owner_license_id", owner);
        insert(s, std::move(event));
        s.commit();
    }
    // Both routes over one TLS mode; the HTML alternative and the receipt as captured.
    void check_delivery(bool implicit_tls);

    // The subject has outer spaces and accented letters, which makes the header encoding visible
    // in the captured message.
    static json rider_mail(const std::string& event_id)
    {
        return {{"recipient", "lovas@example.hu"},
                {"subject", "  Fizetési emlékeztető  "},
                {"text", "Kérjük, rendezze a nevezési díjat."},
                {"html", "<p>Kérjük, rendezze a nevezési díjat.</p>"},
                {"event_id", event_id},
                {"rider_name", "Kiss Anna"},
                {"message_type", "payment_reminder"}};
    }
};

void MailRoutes::check_delivery(bool implicit_tls)
{
    {
        vyx::test::SmtpFakeOptions options;
        options.implicit_tls = implicit_tls;
        vyx::test::SmtpFake fake(dir.path() / "smtp", options);
        use_mail(fake, implicit_tls);
        const auto desktop = organiser_desktop("org-1", "PC-1");
        add_event("event-1", "org-1");

        // The test mail goes first and the rider mail second; the message indexes below depend on
        // this order.
        const auto tested = admin("POST", "/api/admin/smtp/test", R"({"recipient":"fejleszto@example.hu"})");
        ASSERT_EQ(tested.status(), 200) << tested.body();
        EXPECT_EQ(body_of(tested), json({{"sent", true}, {"recipient", "fejleszto@example.hu"}}));
        const auto sent =
            send({"POST", "/api/admin/rider-emails/send", desktop, rider_mail("event-1").dump()});
        ASSERT_EQ(sent.status(), 200) << sent.body();
        const auto receipt = body_of(sent);
        EXPECT_EQ(receipt["sender"], "kavro@vyx.test");
        // The receipt's time comes from the fixture's clock, so it can be compared exactly.
        EXPECT_EQ(receipt["sent_at"], common::utc_iso(clock.now_utc()));
        EXPECT_EQ(receipt["message_type"], "payment_reminder");
        EXPECT_EQ(receipt["rider_name"], "Kiss Anna");

        // Both messages must have arrived before they are indexed; the assertion ends the check
        // otherwise.
        ASSERT_TRUE(fake.wait_for(2));
        const auto messages = fake.messages();
        for (const auto& message : messages) {
            EXPECT_TRUE(message.over_tls);
            // Separates the two modes: both are encrypted, but only one upgrades a plain
            // connection.
            EXPECT_EQ(message.used_starttls, !implicit_tls);
        }
        const auto test_parts = vyx::test::mail_parts(messages[0].data);
        // Each mail has two parts, plain text first and HTML second.
        ASSERT_EQ(test_parts.size(), 2u);
        EXPECT_EQ(test_parts[0].body, "A VYX Kavro levélküldése megfelelően működik.");
        EXPECT_EQ(test_parts[1].content_type(), "text/html");
        EXPECT_EQ(test_parts[1].body,
                  "<p>A <strong>VYX Kavro</strong> levélküldése megfelelően működik.</p>");
        const auto headers = vyx::test::mail_headers(messages[1].data);
        // A header cannot carry the accented subject as it is, so it arrives as a base64 encoded
        // word marked as UTF-8.
        EXPECT_NE(headers.at("subject").find("=?utf-8?b?"), std::string::npos);
        const auto rider_parts = vyx::test::mail_parts(messages[1].data);
        ASSERT_EQ(rider_parts.size(), 2u);
        EXPECT_EQ(rider_parts[1].body, "<p>Kérjük, rendezze a nevezési díjat.</p>");
        EXPECT_EQ(messages[1].recipients, std::vector<std::string>{"lovas@example.hu"});
    }
}

TEST_P(MailRoutes, StartTlsDeliversTheTestMailAndTheRiderMail)
{
    check_delivery(false);
}

TEST_P(MailRoutes, ImplicitTlsDeliversTheTestMailAndTheRiderMail)
{
    check_delivery(true);
}

TEST_P(MailRoutes, AnotherOrganisersEventIsRefusedBeforeTheMailSettingsAreRead)
{
    // A stored password that no longer decrypts would fail the settings read with 500.
    {
        Session s = db->session();
        // Prepares a failing settings read, which makes the order of the checks visible in the
        // status codes.
        set_setting_text(s, "smtp_password_encrypted", "enc:v1:bm90LWEtdG9rZW4");
        s.commit();
    }
    const auto desktop = organiser_desktop("org-1", "PC-1");
    add_event("foreign", "org-2");
    add_event("ownerless", "");
    const auto refused =
        send({"POST", "/api/admin/rider-emails/send", desktop, rider_mail("foreign").dump()});
    // Getting 403 and not 500 shows that ownership was decided before the settings were read.
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(body_of(refused)["detail"], "Ehhez a versenyhez nincs küldési jogosultság.");
    // An event without an owner passes the ownership check for a desktop, so the request goes on
    // to the settings and fails there with 500.
    EXPECT_EQ(
        send({"POST", "/api/admin/rider-emails/send", desktop, rider_mail("ownerless").dump()}).status(),
        500);

    {
        Session s = db->session();
        // Clears the value that broke the read, so the next requests get as far as the
        // completeness check.
        set_setting_text(s, "smtp_password_encrypted", "");
        set_setting_text(s, "mail_from", "");
        s.commit();
    }
    settings.mail_from = "env@vyx.test";
    // Neither an unknown event nor one without an owner stops the developer; both requests end at
    // the incomplete mail settings with 400.
    for (const auto& event : {"unknown-event", "ownerless"}) {
        const auto incomplete =
            send({"POST", "/api/admin/rider-emails/send", developer(), rider_mail(event).dump()});
        EXPECT_EQ(incomplete.status(), 400);
        EXPECT_EQ(body_of(incomplete)["detail"], "Az SMTP-beállítás még nem teljes.");
    }
    // The developer's token passes the ownership check.
    EXPECT_EQ(
        send({"POST", "/api/admin/rider-emails/send", developer(), rider_mail("foreign").dump()}).status(),
        400);
    EXPECT_EQ(admin("POST", "/api/admin/smtp/test", R"({"recipient":"x@example.hu"})").status(), 400);
}

TEST_P(MailRoutes, FailedSendingIsABadGateway)
{
    vyx::test::SmtpFake fake(dir.path() / "smtp");
    use_mail(fake, false);
    // Replaces the password set by use_mail, so the login no longer matches what the fake was set
    // up with.
    settings.smtp_password = "wrong-password";
    const auto failed = admin("POST", "/api/admin/smtp/test", R"({"recipient":"x@example.hu"})");
    EXPECT_EQ(failed.status(), 502);
    // Searching at position 0 only makes this a prefix check; the rest of the text is the cause
    // and is left open.
    EXPECT_EQ(body_of(failed)["detail"].get<std::string>().rfind("A tesztlevél küldése sikertelen: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, MailRoutes, testing::ValuesIn(test::backends()), test::backend_name);

// A submission endpoint on TLS loopback that records what it was sent.
class IndexNowFake
{
public:
    // The route is in place before the server starts. The handler keeps a pointer to this object
    // and runs while the test thread reads, so the recorded lists are touched only under the
    // mutex.
    IndexNowFake()
    {
        m_server.router().add("POST", "/indexnow", [this](const http::Request& request) {
            std::lock_guard guard(m_mutex);
            m_bodies.push_back(json::parse(request.body()));
            m_content_types.push_back(request.header("Content-Type").value_or(""));
            return http::Response(m_status);
        });
        m_server.start();
    }
    std::string url() const { return m_server.url("/indexnow"); }
    std::string ca_file() const { return m_server.ca_file().string(); }
    // Returns a copy made under the lock, so the caller can look at it while requests still
    // arrive.
    std::vector<json> bodies()
    {
        std::lock_guard guard(m_mutex);
        return m_bodies;
    }
    std::vector<std::string> content_types()
    {
        std::lock_guard guard(m_mutex);
        return m_content_types;
    }
    void answer(int status) { m_status = status; }

private:
    vyx::test::TlsLoopbackServer m_server;
    std::mutex m_mutex;
    std::vector<json> m_bodies;
    std::vector<std::string> m_content_types;
    // Atomic because answer() sets it from the test without taking the mutex that the handler
    // holds.
    std::atomic<int> m_status{202};
};

Settings indexnow_settings(const IndexNowFake& fake)
{
    Settings settings;
    // The trailing slash must not be doubled in the addresses built from it.
    settings.public_base_url = "https://kavro.example.hu/";
    settings.indexnow_enabled = true;
    settings.indexnow_key = "0123456789abcdef0123456789abcdef";
    settings.indexnow_endpoint = fake.url();
    settings.tls_ca_file = fake.ca_file();
    return settings;
}

TEST(IndexNow, EachAddressIsSubmittedOncePerIntervalUnlessForced)
{
    // The fake, clock and log are declared before the notifier that refers to them, so they
    // outlive it.
    IndexNowFake fake;
    common::FakeClock clock;
    std::vector<std::string> log;
    IndexNowNotifier notifier(indexnow_settings(fake), clock,
                              [&log](const std::string& line) { log.push_back(line); });

    EXPECT_TRUE(notifier.notify_event("tavasz 2026/á"));
    // One second short of the 900-second interval, so the same address is held back; the forced
    // call right after goes through anyway.
    clock.advance(std::chrono::seconds(899));
    EXPECT_FALSE(notifier.notify_event("tavasz 2026/á"));
    EXPECT_TRUE(notifier.notify(public_event_urls(indexnow_settings(fake), "tavasz 2026/á"), true));
    // Moves the clock to 1799 seconds, 900 after the forced call, so the interval is over
    // whichever submission it is counted from.
    clock.advance(std::chrono::seconds(900));
    EXPECT_TRUE(notifier.notify_event("tavasz 2026/á"));

    const auto bodies = fake.bodies();
    // Three submissions arrive from four calls, because the throttled one sends nothing.
    ASSERT_EQ(bodies.size(), 3u);
    // An event stands for two addresses, the home page and its list page. In the event id the
    // space becomes %20, the slash %2F and the letter á its two UTF-8 bytes, %C3%A1.
    EXPECT_EQ(bodies[0],
              json({{"host", "kavro.example.hu"},
                    {"key", "0123456789abcdef0123456789abcdef"},
                    {"keyLocation", "https://kavro.example.hu/0123456789abcdef0123456789abcdef.txt"},
                    {"urlList",
                     {"https://kavro.example.hu/",
                      "https://kavro.example.hu/lists?event_id=tavasz%202026%2F%C3%A1"}}}));
    EXPECT_EQ(fake.content_types()[0], "application/json; charset=utf-8");
    EXPECT_EQ(log.front(), "IndexNow accepted 2 public URL(s)");

    // Foreign hosts, plain http and repeats are dropped; a refusal is throttled like a success.
    fake.answer(500);
    // Four addresses go in and one is left: the first has another host, the second is not https
    // and the last repeats the third. The result is false because the endpoint answered 500.
    EXPECT_FALSE(notifier.notify({"https://other.example.hu/", "http://kavro.example.hu/a",
                                  "https://kavro.example.hu/b", "https://kavro.example.hu/b"}));
    EXPECT_EQ(fake.bodies().back()["urlList"], json({"https://kavro.example.hu/b"}));
    EXPECT_EQ(log.back(), "IndexNow returned HTTP 500");
    // The clock has not moved, so the refused address is still held back and the count stays at
    // three earlier submissions plus the refused one.
    EXPECT_FALSE(notifier.notify({"https://kavro.example.hu/b"}));
    EXPECT_EQ(fake.bodies().size(), 4u);
}

TEST(IndexNow, NothingIsSubmittedForAPlainBaseOrWhenSwitchedOff)
{
    IndexNowFake fake;
    common::FakeClock clock;
    struct Case
    {
        const char* name;
        Settings settings;
    };
    // Each copy breaks a single condition, so every one of them alone must be enough to stop the
    // submission.
    auto plain = indexnow_settings(fake);
    plain.public_base_url = "http://kavro.example.hu";
    auto off = indexnow_settings(fake);
    off.indexnow_enabled = false;
    auto keyless = indexnow_settings(fake);
    keyless.indexnow_key = "";
    for (const auto& c :
         std::vector<Case>{{"http base", plain}, {"switched off", off}, {"no key", keyless}}) {
        SCOPED_TRACE(c.name);
        IndexNowNotifier notifier(c.settings, clock, [](const std::string&) {});
        EXPECT_FALSE(notifier.notify_event("e-1"));
        // Forcing skips the interval, not these conditions.
        EXPECT_FALSE(notifier.notify(public_event_urls(c.settings, "e-1"), true));
    }
    EXPECT_TRUE(fake.bodies().empty());

    // An endpoint that does not answer is only logged.
    auto unreachable = indexnow_settings(fake);
    // Nothing is expected to listen on this port, so the connection itself fails and there is no
    // HTTP status to log.
    unreachable.indexnow_endpoint = "https://127.0.0.1:1/indexnow";
    std::vector<std::string> log;
    IndexNowNotifier notifier(unreachable, clock, [&log](const std::string& line) { log.push_back(line); });
    // The failure comes back as false and one log line; no exception reaches the caller.
    EXPECT_FALSE(notifier.notify_event("e-1"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("IndexNow notification failed", 0), 0u);
}

} // namespace
} // namespace vyx::web
