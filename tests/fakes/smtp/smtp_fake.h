#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::test
{

struct SmtpFakeOptions
{
    // TLS from the first byte (port 465 style); otherwise plain with STARTTLS offered.
    bool implicit_tls = false;
    // Refuses AUTH and MAIL before TLS, as a careful submission server does.
    bool require_tls = true;
    std::string username = "mailer";
    std::string password = "mail-secret";
};

struct ReceivedMail
{
    std::string from;
    std::vector<std::string> recipients;
    std::string data; // the message as sent, dots unstuffed, CRLF line ends
    std::string auth_user;
    bool over_tls = false;
    bool used_starttls = false;
};

// One MIME leaf of a message: its headers (names in lower case) and its decoded body.
struct MailPart
{
    std::map<std::string, std::string> headers;
    std::string body;
    std::string content_type() const;
};
// The leaves of a message in order (base64 and 7bit/8bit bodies decoded), plus the top headers.
std::vector<MailPart> mail_parts(const std::string& message);
std::map<std::string, std::string> mail_headers(const std::string& message);

// A submission server on 127.0.0.1 and a free port, with a certificate of a fresh test CA (ca_file()).
// Speaks ESMTP: EHLO, STARTTLS, AUTH PLAIN and LOGIN, MAIL, RCPT, DATA, RSET, NOOP, QUIT.
class SmtpFake
{
public:
    SmtpFake(const std::filesystem::path& folder, SmtpFakeOptions options = {});
    ~SmtpFake();
    SmtpFake(const SmtpFake&) = delete;
    SmtpFake& operator=(const SmtpFake&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::filesystem::path& ca_file() const { return m_ca_file; }
    std::vector<ReceivedMail> messages() const;
    // Waits until at least count messages arrived; false after the time-out.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Commands seen, in order, with AUTH arguments left out.
    std::vector<std::string> commands() const;

private:
    struct Impl;
    void serve();
    void handle(int fd);

    SmtpFakeOptions m_options;
    std::filesystem::path m_ca_file;
    std::unique_ptr<Impl> m_impl;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ReceivedMail> m_messages;
    std::vector<std::string> m_commands;
    bool m_stopping = false;
};

} // namespace vyx::test
