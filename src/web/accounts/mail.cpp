/*
 * Works out the effective SMTP settings, builds a MIME message as one string and passes it to the
 * SMTP client. send_mail resolves the settings, stops if a needed one is empty, then calls
 * build_mail_message and http::send_smtp. The part helpers each return a complete MIME entity, its
 * own headers followed by a blank line and the content, which is why a text part can stand alone
 * or be nested in a multipart. Nothing is kept between calls, so stored settings are read again
 * for each mail.
 */
#include "web/accounts/mail.h"

#include <charconv>
#include <ctime>
#include <stdexcept>

#include "common/crypto.h"
#include "common/text.h"
#include "http/smtp_client.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web
{
namespace
{

// Header values never carry a line break into the message.
std::string header_safe(std::string_view text)
{
    // Only the break characters go, the rest stays: "a\r\nb" becomes "ab".
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

bool is_ascii(std::string_view text)
{
    // The bytes must be unsigned: as signed char, anything from 0x80 up would be negative and pass
    // as ASCII.
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

std::string encoded_word(const std::string& text)
{
    const auto safe = header_safe(text);
    if (is_ascii(safe))
        return safe;
    // Headers are limited to ASCII, so other text is wrapped as a base64 encoded word: "é" is the
    // bytes C3 A9 and becomes "=?utf-8?b?w6k=?=".
    return "=?utf-8?b?" + common::base64_encode(safe) + "?=";
}

std::string wrapped_base64(std::string_view data)
{
    const auto encoded = common::base64_encode(data);
    std::string out;
    // MIME allows at most 76 characters on a base64 line. 100 bytes encode to 136 characters,
    // giving lines of 76 and 60.
    for (std::size_t i = 0; i < encoded.size(); i += 76)
        out += encoded.substr(i, 76) + "\r\n";
    return out;
}

std::string text_part(const std::string& subtype, const std::string& body)
{
    return "Content-Type: text/" + subtype +
           "; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrapped_base64(body);
}

std::string boundary()
{
    // A fresh mark for each multipart keeps an inner "alternative" distinct from the "mixed"
    // around it.
    return "===============" + common::random_hex(12) + "==";
}

std::string multipart(const std::string& subtype, const std::vector<std::string>& parts)
{
    const auto mark = boundary();
    // The mark contains equals signs, which a MIME parameter may hold only inside quotes.
    std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"" + mark + "\"\r\n\r\n";
    for (const auto& part : parts)
        out += "--" + mark + "\r\n" + part + "\r\n";
    // The two trailing dashes mark the end of the last part; without them a reader sees the
    // multipart as cut off.
    out += "--" + mark + "--\r\n";
    return out;
}

std::string quoted_filename(const std::string& name)
{
    const auto safe = header_safe(name);
    if (is_ascii(safe)) {
        std::string out;
        for (char c : safe) {
            // Quotes and backslashes are escaped so that they can't end the quoted string early:
            // a"b becomes a\"b.
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return "filename=\"" + out + "\"";
    }
    // Names beyond ASCII use the extended parameter form, which states the charset and
    // percent-encodes the bytes.
    std::string out = "filename*=utf-8''";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : safe) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low: 0xC3 gives index 12 and then 3, so "%C3". The unsigned
            // type keeps both indexes within 0 to 15.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string attachment_part(const MailAttachment& attachment)
{
    // Without a slash the whole text is the main type, since substr then runs to the end. "text"
    // becomes "text/octet-stream" and an empty type "application/octet-stream".
    const auto slash = attachment.content_type.find('/');
    std::string main = common::trim(attachment.content_type.substr(0, slash));
    std::string sub =
        slash == std::string::npos ? std::string() : common::trim(attachment.content_type.substr(slash + 1));
    if (main.empty())
        main = "application";
    if (sub.empty())
        sub = "octet-stream";
    return "Content-Type: " + header_safe(main) + "/" + header_safe(sub) +
           "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; " +
           quoted_filename(attachment.filename) + "\r\n\r\n" + wrapped_base64(attachment.content);
}

std::string rfc2822_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[64];
    // The fixed +0000 is right only because the time was broken down as UTC. Day and month names
    // follow the C locale setting, and mail dates need the English ones.
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return buffer;
}

} // namespace

SmtpConfiguration smtp_configuration(const Settings& settings, Session* session)
{
    // The environment's values are filled in first, so each one remains in force unless the
    // session supplies a replacement below.
    SmtpConfiguration config;
    config.host = common::trim(settings.smtp_host);
    config.port = settings.smtp_port;
    config.username = common::trim(settings.smtp_username);
    config.password = settings.smtp_password;
    config.starttls = settings.smtp_starttls;
    config.ssl = settings.smtp_ssl;
    config.from_email = common::trim(settings.mail_from);
    config.reply_to = common::trim(settings.mail_reply_to);
    if (session) {
        config.host = common::trim(setting_text(*session, "smtp_host", settings.smtp_host));
        // The empty fallback means "nothing stored", which leaves the port from the environment in
        // place.
        const auto port_text = common::trim(setting_text(*session, "smtp_port", ""));
        if (!port_text.empty()) {
            std::int64_t port = 0;
            const auto [end, error] =
                std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
            // The number must use up the whole text: "587" passes, while "587x" stops at the x and
            // throws.
            if (error != std::errc() || end != port_text.data() + port_text.size())
                throw std::invalid_argument("invalid literal for int() with base 10: '" + port_text + "'");
            config.port = port;
        }
        config.username = common::trim(setting_text(*session, "smtp_username", settings.smtp_username));
        // The stored password is encrypted and the environment's is clear, so the latter can't
        // serve as fallback here; it simply stays when nothing is stored. Neither is trimmed, as
        // spaces may belong to a password.
        const auto stored_password = setting_text(*session, "smtp_password_encrypted", "");
        if (!stored_password.empty())
            config.password = decrypt_secret(settings, stored_password);
        config.starttls = setting_bool(*session, "smtp_starttls", settings.smtp_starttls);
        config.ssl = setting_bool(*session, "smtp_ssl", settings.smtp_ssl);
        config.from_email = common::trim(setting_text(*session, "mail_from", settings.mail_from));
        config.reply_to = common::trim(setting_text(*session, "mail_reply_to", settings.mail_reply_to));
    }
    // Set last, once the password's final source is settled.
    config.password_configured = !config.password.empty();
    return config;
}

bool mail_configured(const Settings& settings, Session* session)
{
    // This can throw as well as return false, because an unreadable stored port or password fails
    // inside smtp_configuration.
    const auto config = smtp_configuration(settings, session);
    return !config.host.empty() && !config.username.empty() && !config.password.empty() &&
           !config.from_email.empty();
}

std::string build_mail_message(const SmtpConfiguration& config, const std::string& recipient,
                               const std::string& subject, const std::string& text, const std::string& html,
                               const std::vector<MailAttachment>& attachments)
{
    std::string head = "From: " + header_safe(config.from_email) + "\r\nTo: " + header_safe(recipient) +
                       "\r\nSubject: " + encoded_word(subject) + "\r\n";
    if (!config.reply_to.empty())
        head += "Reply-To: " + header_safe(config.reply_to) + "\r\n";
    // The head ends without a blank line on purpose: the body starts with its own Content-Type
    // header, and the blank line after that closes the headers.
    head += "Date: " + rfc2822_date() + "\r\nMessage-ID: <" + common::random_hex(16) + "@vyx-kavro>\r\n" +
            "MIME-Version: 1.0\r\n";
    // Order matters in "alternative": readers show the last version they support, so HTML comes
    // after plain text.
    std::string body = html.empty()
                           ? text_part("plain", text)
                           : multipart("alternative", {text_part("plain", text), text_part("html", html)});
    if (!attachments.empty()) {
        // The finished text entity becomes the first part of "mixed", with the attachments after
        // it in the given order.
        std::vector<std::string> parts = {body};
        for (const auto& attachment : attachments)
            parts.push_back(attachment_part(attachment));
        body = multipart("mixed", parts);
    }
    return head + body;
}

void send_mail(const Settings& settings, const std::string& recipient, const std::string& subject,
               const std::string& text, const std::string& html, Session* session,
               const std::vector<MailAttachment>& attachments)
{
    // Resolved once, so the check, the connection and the message headers all use the same values.
    const auto config = smtp_configuration(settings, session);
    if (config.host.empty() || config.username.empty() || config.password.empty() ||
        config.from_email.empty())
        throw std::runtime_error("Az e-mail-küldés még nincs beállítva.");
    http::SmtpRequest request;
    request.host = config.host;
    request.port = static_cast<int>(config.port);
    request.implicit_tls = config.ssl;
    // A connection that is encrypted from the start has nothing to upgrade, so ssl wins when both
    // flags are set.
    request.starttls = config.starttls && !config.ssl;
    request.username = config.username;
    request.password = config.password;
    // Sender and recipient are cleaned just as in the message headers, so the envelope and the
    // headers agree.
    request.from = header_safe(config.from_email);
    request.recipients = {header_safe(recipient)};
    request.message = build_mail_message(config, recipient, subject, text, html, attachments);
    request.ca_file = settings.tls_ca_file;
    request.timeout = std::chrono::seconds(15);
    http::send_smtp(request);
}

} // namespace vyx::web
