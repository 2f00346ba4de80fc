#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vyx::http
{

// One message handed to an SMTP server. TLS always verifies the server against ca_file (or the
// system roots when empty).
struct SmtpRequest
{
    std::string host;
    int port = 587;
    // Implicit TLS from the first byte; otherwise plain, upgraded with STARTTLS when starttls is set.
    bool implicit_tls = false;
    bool starttls = true;
    std::string username;
    std::string password;
    std::string from;
    std::vector<std::string> recipients;
    // The whole message with its headers, CRLF line ends.
    std::string message;
    std::filesystem::path ca_file;
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
};

// Sends it or throws std::runtime_error with the transport's reason (no credential in the text).
void send_smtp(const SmtpRequest& request);

} // namespace vyx::http
