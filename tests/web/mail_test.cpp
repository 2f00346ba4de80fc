/*
 * Sends messages to a local SMTP fake over TLS and takes apart what arrived, from the login and
 * envelope down to the single MIME parts. The tests start from one set of working settings and
 * change a field or two, so a different outcome can be traced to that change. The last test needs
 * no server: it checks how values stored in the database combine with those in Settings. The fake
 * must exist before the settings are made, since they carry its port and certificate file.
 */
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "smtp/smtp_fake.h"
#include "web/accounts/mail.h"
#include "web/platform/database.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web
{
namespace
{

// The CA file lets the client verify the fake's certificate. Neither TLS flag is set here, so a
// test that leaves them alone runs on the defaults of Settings.
Settings mail_settings(const vyx::test::SmtpFake& fake)
{
    Settings settings;
    settings.admin_token = "admin-token";
    settings.smtp_host = "127.0.0.1";
    settings.smtp_port = fake.port();
    settings.smtp_username = "mailer";
    settings.smtp_password = "mail-secret";
    settings.mail_from = "kavro@vyx.test";
    settings.tls_ca_file = fake.ca_file().string();
    return settings;
}

TEST(Mail, StartTlsDeliversAlternativeBodiesAndAttachmentsInOrder)
{
    vyx::test::TempDir dir;
    vyx::test::SmtpFake fake(dir.path() / "smtp");
    auto settings = mail_settings(fake);
    settings.mail_reply_to = "iroda@vyx.test";
    // The length 12 is given because the PDF bytes hold a NUL, where a plain C string would end
    // after 8. The three attachment types are a full one, one without a slash and a bare slash.
    send_mail(settings, "lovas@example.hu", "VYX Kavro – számla", "Szia!\nÍme a számla.", "<p>Szia!</p>",
              nullptr,
              {{"szamla.pdf", std::string("%PDF-1.4\0bin", 12), "application/pdf"},
               {"adat.bin", "xyz", "pdf"},
               {"ismeretlen", "abc", "/"}});
    // Delivery is waited for, and the ASSERT stops the test before front() is called on an empty
    // list.
    ASSERT_TRUE(fake.wait_for(1));
    const auto mail = fake.messages().front();
    EXPECT_TRUE(mail.used_starttls);
    EXPECT_TRUE(mail.over_tls);
    EXPECT_EQ(mail.auth_user, "mailer");
    EXPECT_EQ(mail.from, "kavro@vyx.test");
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"lovas@example.hu"});

    const auto headers = vyx::test::mail_headers(mail.data);
    EXPECT_EQ(headers.at("from"), "kavro@vyx.test");
    EXPECT_EQ(headers.at("to"), "lovas@example.hu");
    EXPECT_EQ(headers.at("reply-to"), "iroda@vyx.test");
    EXPECT_EQ(headers.at("content-type").rfind("multipart/mixed", 0), 0u);

    const auto parts = vyx::test::mail_parts(mail.data);
    // Two bodies and three attachments make five parts; the indexing below relies on this count.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].content_type(), "text/plain");
    EXPECT_EQ(parts[0].body, "Szia!\nÍme a számla.");
    EXPECT_EQ(parts[1].content_type(), "text/html");
    EXPECT_EQ(parts[1].body, "<p>Szia!</p>");
    EXPECT_EQ(parts[2].content_type(), "application/pdf");
    // Comparing with the explicit length shows that the bytes after the NUL survive the transfer.
    EXPECT_EQ(parts[2].body, std::string("%PDF-1.4\0bin", 12));
    EXPECT_NE(parts[2].headers.at("content-disposition").find("szamla.pdf"), std::string::npos);
    // Each half of the type has its own default: "pdf" only lacks the subtype, while "/" lacks
    // both and becomes application/octet-stream.
    EXPECT_EQ(parts[3].content_type(), "pdf/octet-stream");
    EXPECT_EQ(parts[4].content_type(), "application/octet-stream");
}

TEST(Mail, ImplicitTlsWinsOverStartTlsAndPlainTextStandsAlone)
{
    vyx::test::TempDir dir;
    vyx::test::SmtpFakeOptions options;
    options.implicit_tls = true;
    vyx::test::SmtpFake fake(dir.path() / "smtp", options);
    auto settings = mail_settings(fake);
    // With both flags on, the connection is encrypted from the start and no upgrade may follow.
    settings.smtp_ssl = true;
    settings.smtp_starttls = true;
    // An empty reply address must leave the header out, not send it blank.
    settings.mail_reply_to = "";
    send_mail(settings, "lovas@example.hu", "Teszt", "Csak szöveg");
    ASSERT_TRUE(fake.wait_for(1));
    const auto mail = fake.messages().front();
    EXPECT_TRUE(mail.over_tls);
    EXPECT_FALSE(mail.used_starttls);
    // The command log would also show an upgrade that was asked for but did not succeed.
    for (const auto& command : fake.commands())
        EXPECT_NE(command, "STARTTLS");
    const auto headers = vyx::test::mail_headers(mail.data);
    EXPECT_EQ(headers.count("reply-to"), 0u);
    const auto parts = vyx::test::mail_parts(mail.data);
    // With neither HTML nor attachments the text is the whole message, with no multipart wrapper.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].content_type(), "text/plain");
    EXPECT_EQ(parts[0].body, "Csak szöveg");
}

TEST(Mail, FailuresReachTheCaller)
{
    vyx::test::TempDir dir;
    vyx::test::SmtpFake fake(dir.path() / "smtp");
    auto settings = mail_settings(fake);

    // Each failing case alters its own copy of the working settings, so one field alone is the
    // cause.
    auto unconfigured = settings;
    unconfigured.smtp_password = "";
    try {
        send_mail(unconfigured, "lovas@example.hu", "x", "y");
        FAIL() << "sent without a password";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Az e-mail-küldés még nincs beállítva.");
    }

    auto wrong_password = settings;
    wrong_password.smtp_password = "nem-jo";
    EXPECT_THROW(send_mail(wrong_password, "lovas@example.hu", "x", "y"), std::runtime_error);

    // A server whose certificate the trusted roots do not vouch for is refused.
    auto untrusted = settings;
    untrusted.tls_ca_file = "";
    EXPECT_THROW(send_mail(untrusted, "lovas@example.hu", "x", "y"), std::runtime_error);
    // None of the three attempts may have left a message behind, even where the server was
    // reached.
    EXPECT_TRUE(fake.messages().empty());
}

// With a session, stored rows are consulted before Settings; without one, Settings alone decide.
// The pairs of checks below show both views of the same data.
TEST(Mail, StoredSettingsWinOverTheEnvironment)
{
    vyx::test::TempDir dir;
    auto database = Database::open("sqlite:///:memory:");
    database->create_schema();
    Settings settings;
    settings.admin_token = "admin-token";
    settings.smtp_host = "env.host";
    settings.smtp_username = "env-user";
    settings.smtp_password = "env-pass";
    settings.mail_from = "env@vyx.test";
    Session session = database->session();
    EXPECT_TRUE(mail_configured(settings, &session));
    EXPECT_TRUE(mail_configured(settings));

    // A stored empty sender wins over the environment's.
    set_setting_text(session, "mail_from", "");
    EXPECT_FALSE(mail_configured(settings, &session));
    EXPECT_TRUE(mail_configured(settings));

    set_setting_text(session, "mail_from", " db@vyx.test ");
    // A blank port behaves unlike the blank sender above: it does not make the configuration fail,
    // and 587 comes out.
    set_setting_text(session, "smtp_port", "");
    // The password is encrypted with the same settings object that smtp_configuration gets, as
    // that call has to decrypt it.
    set_setting_text(session, "smtp_password_encrypted", encrypt_secret(settings, "db-pass"));
    set_setting_text(session, "smtp_ssl", "YES");
    auto config = smtp_configuration(settings, &session);
    EXPECT_EQ(config.from_email, "db@vyx.test");
    EXPECT_EQ(config.port, 587);
    EXPECT_EQ(config.password, "db-pass");
    EXPECT_TRUE(config.ssl);
    EXPECT_TRUE(config.password_configured);

    // A port that is not a number throws; it is not quietly replaced by the default as a blank one
    // is.
    set_setting_text(session, "smtp_port", "huszonöt");
    EXPECT_THROW(smtp_configuration(settings, &session), std::invalid_argument);
    // The port is made valid again so that the next throw can come only from the damaged password.
    set_setting_text(session, "smtp_port", "2525");
    set_setting_text(session, "smtp_password_encrypted", "enc:v1:garbage");
    EXPECT_THROW(smtp_configuration(settings, &session), SecretValueError);
}

} // namespace
} // namespace vyx::web
