/*
 * Speaks HTTP/1.1 and WebSocket by hand over one blocking socket, so tests control the exact bytes
 * sent and see how the connection ends. Received bytes all pass through read_some() into m_buffer,
 * and the readers take lines or counted bytes from its front. Whatever arrives beyond one answer
 * therefore stays there for the next read. The WebSocket client sends its upgrade request over
 * such a connection and then reads frames from the same buffer. Failure to connect throws, while
 * later failures show as false, an empty optional or a short string.
 */
#include "raw_client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "common/crypto.h"

namespace vyx::test
{

// Owns the OpenSSL objects of one connection. Either pointer may still be null when a handshake
// setup fails halfway, and the socket itself is not owned here.
struct RawConnection::Tls
{
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls()
    {
        if (ssl)
            SSL_free(ssl);
        if (context)
            SSL_CTX_free(context);
    }
};

// A constructor that throws never reaches the destructor, so each failure path below closes the
// socket itself.
RawConnection::RawConnection(std::uint16_t port, int receive_buffer, bool tls, std::string_view source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket");
    if (receive_buffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (!source.empty()) {
        // The local port stays 0, so the system picks one and only the source address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, std::string(source).c_str(), &local.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(m_fd);
            m_fd = -1;
            throw std::runtime_error("bind to " + std::string(source) + ": " + std::strerror(errno));
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    // Turns off Nagle's algorithm, so small writes leave at once instead of waiting to be joined
    // with later ones.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls) {
        m_tls = std::make_unique<Tls>();
        m_tls->context = SSL_CTX_new(TLS_client_method());
        if (m_tls->context)
            m_tls->ssl = SSL_new(m_tls->context);
        if (!m_tls->ssl || SSL_set_fd(m_tls->ssl, m_fd) != 1 || SSL_connect(m_tls->ssl) != 1) {
            m_tls.reset();
            ::close(m_fd);
            m_fd = -1;
            throw std::runtime_error("TLS handshake with 127.0.0.1:" + std::to_string(port));
        }
    }
}

RawConnection::~RawConnection()
{
    // The TLS objects go first, while the descriptor they refer to is still open.
    m_tls.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

// Loops because a write may take only part of the bytes. False means the connection failed,
// possibly after some bytes had gone out; empty input returns true without a write.
bool RawConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (m_tls) {
            // SSL_write takes an int length, so each call is capped at 1 MiB: 2.5 MiB needs at
            // least three rounds.
            const int n = SSL_write(m_tls->ssl, bytes.data(),
                                    static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of killing the
        // test process with SIGPIPE.
        const auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Blocks for one read and appends it to m_buffer. A positive result is the number of bytes added;
// 0 or less means the end or an error, which the callers treat alike.
int RawConnection::read_some()
{
    char block[16384];
    if (m_tls) {
        const int n = SSL_read(m_tls->ssl, block, sizeof block);
        if (n > 0)
            m_buffer.append(block, static_cast<std::size_t>(n));
        // OpenSSL's error queue belongs to the thread, so entries left here could be mistaken for
        // the failure of a later TLS call.
        ERR_clear_error();
        return n;
    }
    const auto n = ::recv(m_fd, block, sizeof block, 0);
    if (n > 0)
        m_buffer.append(block, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

// Returns the line without its CRLF. If the connection ends first, the unfinished line stays in
// m_buffer and nullopt is returned.
std::optional<std::string> RawConnection::read_line()
{
    while (true) {
        const auto end = m_buffer.find("\r\n");
        if (end != std::string::npos) {
            auto line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        if (read_some() <= 0)
            return std::nullopt;
    }
}

std::string RawConnection::read_exactly(std::size_t n)
{
    while (m_buffer.size() < n) {
        if (read_some() <= 0)
            break;
    }
    // After an early end this is less than n, so callers compare sizes to notice a cut-off answer.
    const auto take = std::min(n, m_buffer.size());
    auto out = m_buffer.substr(0, take);
    m_buffer.erase(0, take);
    return out;
}

std::optional<RawResponse> RawConnection::read_response(bool head)
{
    auto status_line = read_line();
    // "HTTP/1.1 200" is exactly 12 characters, with the status code at positions 9 to 11.
    if (!status_line || status_line->size() < 12)
        return std::nullopt;
    RawResponse response;
    response.status = std::stoi(status_line->substr(9, 3));
    while (true) {
        auto line = read_line();
        if (!line)
            return std::nullopt;
        if (line->empty())
            break;
        const auto colon = line->find(':');
        auto value = line->substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        response.headers.add(line->substr(0, colon), value);
    }
    // These answers end at the blank line. Waiting for a body would block or swallow the start of
    // the next answer.
    const bool no_body = head || response.status == 204 || response.status == 304 || response.status < 200;
    if (no_body)
        return response;
    if (auto length = response.headers.get("Content-Length")) {
        const auto n = std::stoull(*length);
        response.body = read_exactly(n);
        if (response.body.size() != n)
            return std::nullopt;
    } else if (response.headers.value("Transfer-Encoding") == "chunked") {
        while (true) {
            auto size_line = read_line();
            if (!size_line)
                return std::nullopt;
            // Chunk sizes are hexadecimal: "1a" announces 26 bytes.
            const auto size = std::stoull(*size_line, nullptr, 16);
            response.body += read_exactly(size);
            // Eats the CRLF after the chunk's data; after the 0 chunk it takes the blank line that
            // ends the body, leaving the buffer at the next answer.
            read_line();
            if (size == 0)
                break;
        }
    }
    return response;
}

// Only peeks, so a byte that does arrive is still there for the next read. Unread bytes in
// m_buffer count as "not closed", and there is no time limit on the wait.
bool RawConnection::closed_by_peer()
{
    if (!m_buffer.empty())
        return false;
    if (m_tls) {
        // Bytes OpenSSL has already decrypted no longer show on the socket, so they are asked for
        // first.
        if (SSL_pending(m_tls->ssl) > 0)
            return false;
        char byte;
        const int n = SSL_peek(m_tls->ssl, &byte, 1);
        ERR_clear_error();
        return n <= 0;
    }
    pollfd entry{m_fd, POLLIN, 0};
    ::poll(&entry, 1, -1);
    char byte;
    const auto n = ::recv(m_fd, &byte, 1, MSG_PEEK);
    return n <= 0;
}

namespace
{

// Builds a single unfragmented frame with a fresh mask, which the protocol demands of clients. Up
// to 125 bytes the length sits in the second byte; above that, 126 announces two length bytes,
// high byte first. 300 bytes gives 0xFE, 0x01, 0x2C.
std::string masked_frame(int opcode, std::string_view text)
{
    std::string frame;
    // 0x80 marks the final fragment, so a text frame (opcode 0x1) starts with 0x81.
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (text.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>((text.size() >> 8) & 0xff));
        frame.push_back(static_cast<char>(text.size() & 0xff));
    }
    const auto mask = common::random_bytes(4);
    frame.append(reinterpret_cast<const char*>(mask.data()), 4);
    for (std::size_t i = 0; i < text.size(); ++i)
        frame.push_back(static_cast<char>(text[i] ^ static_cast<char>(mask[i % 4])));
    return frame;
}

} // namespace

RawWebSocket::RawWebSocket(std::uint16_t port, std::string_view path, int receive_buffer,
                           std::optional<std::string_view> early_text, std::string_view source,
                           std::string_view extra_headers)
    : m_connection(port, receive_buffer, false, source)
{
    // The protocol asks for a 16-byte random key in base64. The server's answer to it is not
    // compared here.
    const auto key = common::base64_encode(common::random_bytes(16));
    std::string request = "GET " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                          key + "\r\n" + std::string(extra_headers) + "\r\n";
    if (early_text)
        request += masked_frame(0x1, *early_text);
    // Each early return leaves m_ok false, so a refused or dropped handshake is seen through
    // handshake_ok() and does not throw.
    if (!m_connection.send(request))
        return;
    auto status_line = m_connection.read_line();
    if (!status_line)
        return;
    // For "HTTP/1.1 101 Switching Protocols", atoi starts after the first space and stops at the
    // next, giving 101. The status is kept for refusals too.
    if (const auto space = status_line->find(' '); space != std::string::npos)
        m_status = std::atoi(status_line->c_str() + space + 1);
    if (m_status != 101)
        return;
    // Skips the answer's headers up to the blank line. Frames that came in the same read stay
    // buffered for read_text().
    while (auto line = m_connection.read_line()) {
        if (line->empty()) {
            m_ok = true;
            break;
        }
    }
}

bool RawWebSocket::send_text(std::string_view text)
{
    return m_connection.send(masked_frame(0x1, text));
}

std::optional<std::string> RawWebSocket::read_text()
{
    while (true) {
        const auto head = m_connection.read_exactly(2);
        if (head.size() < 2)
            return std::nullopt;
        const int opcode = head[0] & 0x0f;
        // The top bit is the mask flag, not part of the length. Server frames come unmasked, so
        // the payload is used as read.
        std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
        if (length == 126) {
            const auto ext = m_connection.read_exactly(2);
            length = (static_cast<std::uint64_t>(static_cast<unsigned char>(ext[0])) << 8) |
                     static_cast<unsigned char>(ext[1]);
        } else if (length == 127) {
            const auto ext = m_connection.read_exactly(8);
            length = 0;
            // Eight bytes, most significant first, shifted in one at a time.
            for (char c : ext)
                length = (length << 8) | static_cast<unsigned char>(c);
        }
        // The payload is taken before the opcode is judged, so a skipped frame still leaves the
        // buffer at the start of the next one.
        auto payload = m_connection.read_exactly(static_cast<std::size_t>(length));
        if (opcode == 0x8)
            return std::nullopt;
        if (opcode == 0x1)
            return payload;
        // A pong must carry the ping's own payload. Since it is sent from inside this loop, pings
        // are answered only while a test is reading.
        if (opcode == 0x9 && m_answer_pings)
            m_connection.send(masked_frame(0xA, payload));
        // Pings and others are skipped; the server does not fragment small messages.
    }
}

} // namespace vyx::test
