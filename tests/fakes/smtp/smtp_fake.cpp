/*
 * Runs a small SMTP server on a loopback port, in plain text, with STARTTLS or with TLS from the
 * first byte, and takes received messages apart into MIME parts. The constructor prepares
 * certificate and socket and starts a thread; serve() accepts there and handle() conducts one
 * session at a time, reading and writing through Line. Commands and finished messages go into
 * lists guarded by m_mutex, from which tests take copies, and m_changed wakes wait_for() when a
 * message arrives. The parsing helpers work on the message text alone and rely on its CRLF line
 * ends.
 */
#include "smtp_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/crypto.h"
#include "common/text.h"
#include "loopback_server.h"

namespace vyx::test
{

struct SmtpFake::Impl
{
    // Owned here and null until the constructor creates it. The destructor of SmtpFake joins the
    // serving thread before its members go, so no session is using the context when it is freed.
    SSL_CTX* context = nullptr;
    ~Impl()
    {
        if (context)
            SSL_CTX_free(context);
    }
};

namespace
{

// One client connection, plain or TLS.
class Line
{
public:
    // Takes ownership of the descriptor: each way out of handle() closes the connection through
    // the destructor.
    Line(int fd) : m_fd(fd) {}
    ~Line()
    {
        if (m_ssl) {
            // Sends the TLS closing message, which needs the socket, so it comes before close().
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ::close(m_fd);
    }

    // Runs the server side of the handshake; false means the session cannot go on. tls() is true
    // from here on, even after a failed handshake, so callers have to leave on false.
    bool start_tls(SSL_CTX* context)
    {
        m_ssl = SSL_new(context);
        SSL_set_fd(m_ssl, m_fd);
        // Plain bytes that arrived behind the STARTTLS line are dropped; otherwise they would be
        // read as commands sent under TLS.
        m_buffer.clear();
        return SSL_accept(m_ssl) == 1;
    }
    bool tls() const { return m_ssl != nullptr; }

    bool write(const std::string& text)
    {
        if (m_ssl)
            return SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) > 0;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process.
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    // One line without its CRLF; false at the end of the connection.
    bool read_line(std::string& line)
    {
        while (true) {
            // One read may bring several lines or part of one. With "NOOP\r\nQU" buffered this
            // returns "NOOP" and keeps "QU" until the rest arrives.
            const auto end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return true;
            }
            pollfd pfd{m_fd, POLLIN, 0};
            // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling
            // is skipped while some are pending; otherwise it could wait in vain. Twenty seconds
            // of silence count as the end of the connection.
            if (!(m_ssl && SSL_pending(m_ssl) > 0) && ::poll(&pfd, 1, 20000) <= 0)
                return false;
            char chunk[4096];
            const int n = m_ssl ? SSL_read(m_ssl, chunk, sizeof chunk)
                                : static_cast<int>(::recv(m_fd, chunk, sizeof chunk, 0));
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
    SSL* m_ssl = nullptr;
    std::string m_buffer;
};

// The result may contain NUL bytes, which the PLAIN login depends on; building it from a range
// keeps them.
std::string decode64(const std::string& text)
{
    const auto bytes = common::base64_decode(common::trim(text));
    return std::string(bytes.begin(), bytes.end());
}

std::string upper(std::string text)
{
    // Taking unsigned char matters: std::toupper is undefined for the negative values a plain char
    // can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Cuts out what stands between the angle brackets: "FROM:<anna> SIZE=99" gives "anna", and the
// empty sender "<>" gives an empty string. Without brackets the whole argument comes back trimmed.
std::string address_of(const std::string& argument)
{
    const auto open = argument.find('<');
    const auto close = argument.find('>');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return common::trim(argument);
    return argument.substr(open + 1, close - open - 1);
}

// Header block and body of one entity.
std::pair<std::map<std::string, std::string>, std::string> split_entity(const std::string& text)
{
    std::map<std::string, std::string> headers;
    // The first empty line ends the headers. If there is none, the whole text is taken as headers
    // and the body is empty.
    auto end = text.find("\r\n\r\n");
    const std::string head = end == std::string::npos ? text : text.substr(0, end);
    const std::string body = end == std::string::npos ? std::string() : text.substr(end + 4);
    std::string name;
    std::size_t start = 0;
    while (start < head.size()) {
        auto stop = head.find("\r\n", start);
        if (stop == std::string::npos)
            stop = head.size();
        const auto line = head.substr(start, stop - start);
        // After the last line this lies beyond the end of head, which ends the loop.
        start = stop + 2;
        // A line starting with a blank continues the header before it: "Subject: one" followed by
        // " two" is stored as "one two".
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            headers[name] += " " + common::trim(line);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Lower-case names let callers look headers up in one spelling. A repeated header replaces
        // the earlier value.
        name = common::ascii_lower(line.substr(0, colon));
        headers[name] = common::trim(line.substr(colon + 1));
    }
    return {headers, body};
}

// Expects the name in lower case. The search ignores case, but the value is cut from the original
// header, because multipart boundaries are case-sensitive.
std::string parameter(const std::string& header, const std::string& name)
{
    const auto lower = common::ascii_lower(header);
    const auto at = lower.find(name + "=");
    if (at == std::string::npos)
        return {};
    auto value = header.substr(at + name.size() + 1);
    if (!value.empty() && value[0] == '"') {
        // A quoted value runs to the closing quote and may contain ";"; an unquoted one ends at
        // the next ";" or at the end of the header.
        return value.substr(1, value.find('"', 1) - 1);
    }
    return value.substr(0, value.find(';'));
}

// Descends into multiparts and appends their leaves in the order of the text; a multipart
// container itself adds no entry.
void collect(const std::string& entity, std::vector<MailPart>& out)
{
    auto [headers, body] = split_entity(entity);
    const auto type = common::ascii_lower(headers["content-type"]);
    if (type.rfind("multipart/", 0) == 0) {
        const auto mark = "--" + parameter(headers["content-type"], "boundary");
        // Text ahead of the first boundary is skipped.
        std::size_t at = body.find(mark);
        while (at != std::string::npos) {
            at += mark.size();
            // The boundary followed by "--" closes the multipart.
            if (body.compare(at, 2, "--") == 0)
                break;
            at += 2; // CRLF
            // The CRLF ahead of a boundary belongs to the boundary, not to the part. With mark
            // "--X" and body "--X\r\nabc\r\n--X--", the part starts at 5 and next is 8, giving
            // "abc"; at then becomes 10, the closing mark.
            const auto next = body.find("\r\n" + mark, at);
            // A part with no boundary after it is dropped.
            if (next == std::string::npos)
                break;
            collect(body.substr(at, next - at), out);
            at = next + 2;
        }
        return;
    }
    MailPart part;
    part.headers = headers;
    // Base64 bodies are wrapped into lines, so the line breaks go before decoding. Other
    // encodings, quoted-printable among them, stay as they were sent.
    if (common::ascii_lower(headers["content-transfer-encoding"]) == "base64") {
        std::string compact;
        for (char c : body) {
            if (c != '\r' && c != '\n')
                compact += c;
        }
        part.body = decode64(compact);
    } else {
        part.body = body;
    }
    out.push_back(std::move(part));
}

} // namespace

// Drops the parameters and lowers the rest: "Text/HTML; charset=utf-8" gives "text/html".
std::string MailPart::content_type() const
{
    const auto it = headers.find("content-type");
    if (it == headers.end())
        return "text/plain";
    return common::ascii_lower(common::trim(it->second.substr(0, it->second.find(';'))));
}

// A message that is not multipart gives exactly one part.
std::vector<MailPart> mail_parts(const std::string& message)
{
    std::vector<MailPart> out;
    collect(message, out);
    return out;
}

// Covers the outermost header block; the headers of nested parts come with mail_parts().
std::map<std::string, std::string> mail_headers(const std::string& message)
{
    return split_entity(message).first;
}

SmtpFake::SmtpFake(const std::filesystem::path& folder, SmtpFakeOptions options)
    : m_options(std::move(options)), m_impl(std::make_unique<Impl>())
{
    std::filesystem::create_directories(folder);
    const auto certificates = make_test_certificates(folder, "VYX Mail Test CA");
    // Kept because a client has to trust this CA to accept the server certificate.
    m_ca_file = certificates.ca_certificate;
    m_impl->context = SSL_CTX_new(TLS_server_method());
    // The certificate is loaded before the key, so OpenSSL can check that the two belong together.
    if (SSL_CTX_use_certificate_chain_file(m_impl->context, certificates.server_certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_impl->context, certificates.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the SMTP fake could not load its certificate");

    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, so the system picks a free one, which getsockname() reads back below.
    // Parallel tests therefore do not collide.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0)
        throw std::runtime_error("the SMTP fake could not listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, since serve() uses the socket and the TLS context at once. The socket already
    // listens, so a client may connect as soon as the constructor returns.
    m_thread = std::thread([this] { serve(); });
}

SmtpFake::~SmtpFake()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    ::shutdown(m_listen, SHUT_RDWR);
    // The listening socket is closed after the join, so serve() cannot poll a descriptor that has
    // been closed or reused. An open session runs on the same thread and has to end before the
    // join returns.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listen);
}

std::vector<ReceivedMail> SmtpFake::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> SmtpFake::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

// Messages that arrived before the call count too; false means the timeout passed with fewer than
// count.
bool SmtpFake::wait_for(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

void SmtpFake::serve()
{
    while (true) {
        pollfd pfd{m_listen, POLLIN, 0};
        // The short timeout makes the loop look at m_stopping about ten times a second while no
        // client connects.
        const int ready = ::poll(&pfd, 1, 100);
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        if (ready <= 0)
            continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Runs on this thread, so a second client waits in the listen queue until the first
        // session is over.
        handle(fd);
    }
}

void SmtpFake::handle(int fd)
{
    Line line(fd);
    // With implicit TLS the handshake precedes the greeting; a client that fails it gets no SMTP
    // reply.
    if (m_options.implicit_tls && !line.start_tls(m_impl->context))
        return;
    line.write("220 fake.smtp.test ESMTP ready\r\n");
    // Lives for the whole session: the login carries over to later messages, while each DATA fills
    // in the content anew.
    ReceivedMail mail;
    bool authenticated = false;
    bool starttls_used = false;
    std::string text;
    auto record = [this](const std::string& command) {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(command);
    };
    auto check_login = [&](const std::string& user, const std::string& password) {
        if (user == m_options.username && password == m_options.password) {
            authenticated = true;
            mail.auth_user = user;
            line.write("235 2.7.0 Authentication successful\r\n");
        } else {
            line.write("535 5.7.8 Authentication credentials invalid\r\n");
        }
    };
    while (line.read_line(text)) {
        const auto space = text.find(' ');
        const auto verb = upper(text.substr(0, space));
        const auto argument = space == std::string::npos ? std::string() : text.substr(space + 1);
        // For AUTH just the mechanism is recorded, which keeps credentials out of commands().
        // Everything is stored in upper case, arguments included. Login replies and message lines
        // are read further down and not recorded.
        record(verb == "AUTH" ? "AUTH " + upper(argument.substr(0, argument.find(' '))) : upper(text));
        const bool tls_ok = line.tls() || !m_options.require_tls;
        if (verb == "EHLO" || verb == "HELO") {
            std::string answer = "250-fake.smtp.test\r\n";
            if (!line.tls())
                answer += "250-STARTTLS\r\n";
            // With require_tls a plain connection is not offered AUTH; the client has to issue
            // STARTTLS and then a new EHLO to see it. "250-" marks a line with more to follow,
            // "250 " the last one.
            if (tls_ok)
                answer += "250-AUTH PLAIN LOGIN\r\n";
            answer += "250 SIZE 20971520\r\n";
            line.write(answer);
        } else if (verb == "STARTTLS") {
            if (line.tls()) {
                line.write("503 5.5.1 TLS already active\r\n");
                continue;
            }
            // Has to go out before start_tls(), because writes pass through TLS afterwards.
            line.write("220 2.0.0 Ready to start TLS\r\n");
            if (!line.start_tls(m_impl->context))
                return;
            starttls_used = true;
        } else if (verb == "AUTH") {
            if (!tls_ok) {
                line.write("530 5.7.0 Must issue a STARTTLS command first\r\n");
                continue;
            }
            const auto mechanism = upper(argument.substr(0, argument.find(' ')));
            std::string initial = argument.find(' ') == std::string::npos
                                      ? std::string()
                                      : argument.substr(argument.find(' ') + 1);
            if (mechanism == "PLAIN") {
                // The client may send its credentials along with the AUTH line or wait for the 334
                // prompt.
                if (initial.empty()) {
                    line.write("334 \r\n");
                    if (!line.read_line(initial))
                        return;
                }
                const auto decoded = decode64(initial);
                // The decoded text is identity, NUL, user, NUL, password. For an empty identity,
                // user "anna" and password "pw", first is 0 and second is 5, so the user is the 4
                // characters from 1 and the password starts at 6.
                const auto first = decoded.find('\0');
                const auto second = decoded.find('\0', first + 1);
                if (first == std::string::npos || second == std::string::npos) {
                    line.write("501 5.5.2 Bad PLAIN response\r\n");
                    continue;
                }
                check_login(decoded.substr(first + 1, second - first - 1), decoded.substr(second + 1));
            } else if (mechanism == "LOGIN") {
                // Still base64 at this point, whether sent with the command or after the prompt;
                // both values are decoded together below.
                std::string user = initial;
                if (user.empty()) {
                    line.write("334 VXNlcm5hbWU6\r\n");
                    if (!line.read_line(user))
                        return;
                }
                line.write("334 UGFzc3dvcmQ6\r\n");
                std::string password;
                if (!line.read_line(password))
                    return;
                check_login(decode64(user), decode64(password));
            } else {
                line.write("504 5.5.4 Unrecognized authentication type\r\n");
            }
        } else if (verb == "MAIL") {
            if (!authenticated) {
                line.write("530 5.7.0 Authentication required\r\n");
                continue;
            }
            mail.from = address_of(argument);
            // One connection may carry several messages; without this the next would inherit the
            // recipients of the last.
            mail.recipients.clear();
            line.write("250 2.1.0 OK\r\n");
        } else if (verb == "RCPT") {
            mail.recipients.push_back(address_of(argument));
            line.write("250 2.1.5 OK\r\n");
        } else if (verb == "DATA") {
            if (mail.recipients.empty()) {
                line.write("554 5.5.1 No valid recipients\r\n");
                continue;
            }
            line.write("354 End data with <CR><LF>.<CR><LF>\r\n");
            std::string data;
            std::string piece;
            while (true) {
                // A connection lost in the middle of DATA discards the message, so messages()
                // holds complete ones.
                if (!line.read_line(piece))
                    return;
                if (piece == ".")
                    break;
                // The sender doubles a dot at the start of a line so that it is not taken for the
                // end: "..x" arrives for ".x". The lone dot has to be tested first.
                if (!piece.empty() && piece[0] == '.')
                    piece.erase(0, 1);
                // read_line() removed the CRLF; putting it back keeps the text in the form
                // split_entity() searches.
                data += piece + "\r\n";
            }
            mail.data = data;
            mail.over_tls = line.tls();
            mail.used_starttls = starttls_used;
            // The reply goes out before the message is stored, so a client can be finished before
            // messages() shows it; wait_for() covers that gap.
            line.write("250 2.0.0 OK queued\r\n");
            {
                std::lock_guard lock(m_mutex);
                m_messages.push_back(mail);
            }
            m_changed.notify_all();
        } else if (verb == "RSET" || verb == "NOOP") {
            line.write("250 2.0.0 OK\r\n");
        } else if (verb == "QUIT") {
            line.write("221 2.0.0 Bye\r\n");
            return;
        } else {
            line.write("502 5.5.2 Command not recognized\r\n");
        }
    }
}

} // namespace vyx::test
