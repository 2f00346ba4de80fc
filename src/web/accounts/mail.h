#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// The effective mail settings: the settings store over the environment. Carries the clear password:
// never answered to a client.
struct SmtpConfiguration
{
    std::string host;
    std::int64_t port = 587;
    std::string username;
    std::string password;
    bool starttls = true;
    bool ssl = false;
    std::string from_email;
    std::string reply_to;
    bool password_configured = false;
};

struct MailAttachment
{
    std::string filename;
    std::string content;
    std::string content_type; // "main/sub"
};

// Without a session every value comes from the environment. Throws the secret store's errors for a
// stored password that does not decrypt and std::invalid_argument for a stored port that is no number.
SmtpConfiguration smtp_configuration(const Settings& settings, Session* session = nullptr);
// Host, user name, password and sender all set.
bool mail_configured(const Settings& settings, Session* session = nullptr);

// The message as it goes over the wire (headers and MIME parts, CRLF line ends).
std::string build_mail_message(const SmtpConfiguration& config, const std::string& recipient,
                               const std::string& subject, const std::string& text, const std::string& html,
                               const std::vector<MailAttachment>& attachments);

// Sends one e-mail or throws: "Az e-mail-küldés még nincs beállítva." when mail is not configured,
// the secret store's error, or the mail transport's failure. Never retries.
void send_mail(const Settings& settings, const std::string& recipient, const std::string& subject,
               const std::string& text, const std::string& html = "", Session* session = nullptr,
               const std::vector<MailAttachment>& attachments = {});

} // namespace vyx::web
