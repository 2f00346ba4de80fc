#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace vyx::test
{

struct RawResponse
{
    int status = 0;
    http::Headers headers;
    std::string body;
};

// A plain blocking socket to 127.0.0.1, for what a real client library hides: several requests on one
// connection, half-sent bodies, whether the server closed the connection.
class RawConnection
{
public:
    // receive_buffer > 0 shrinks the socket's receive buffer (set before connecting, so it holds).
    // tls: a TLS handshake follows the connect (the server's certificate is not checked).
    // source: the loopback address to connect from (127.0.0.2 is another client to the server).
    explicit RawConnection(std::uint16_t port, int receive_buffer = 0, bool tls = false,
                           std::string_view source = {});
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(std::string_view bytes);
    // Reads one answer (Content-Length or chunked body); nullopt when the connection ends first.
    // head: the answer to a HEAD request, which has no body whatever its Content-Length says.
    std::optional<RawResponse> read_response(bool head = false);
    // Waits until the server closes the connection (true) or sends more bytes (false).
    bool closed_by_peer();
    int fd() const { return m_fd; }

    // Reads exactly n bytes or up to the end of the connection.
    std::string read_exactly(std::size_t n);
    std::optional<std::string> read_line();

private:
    struct Tls;

    int read_some();
    int m_fd = -1;
    std::unique_ptr<Tls> m_tls;
    std::string m_buffer;
};

// Minimal WebSocket client over RawConnection: handshake, masked text frames out, frames in.
class RawWebSocket
{
public:
    // early_text: a text frame sent in the same write as the handshake, before its answer;
    // extra_headers: header lines ("Name: value\r\n") the handshake carries besides its own.
    RawWebSocket(std::uint16_t port, std::string_view path, int receive_buffer = 0,
                 std::optional<std::string_view> early_text = std::nullopt, std::string_view source = {},
                 std::string_view extra_headers = {});
    bool handshake_ok() const { return m_ok; }
    // The status of the handshake's answer (101 when it took; 0 when none came).
    int handshake_status() const { return m_status; }
    bool send_text(std::string_view text);
    // Next text frame; nullopt when the server closed (close frame or end of connection).
    std::optional<std::string> read_text();
    // A listener that stays longer than the server's keep-alive answers its pings while it reads.
    void answer_pings() { m_answer_pings = true; }
    RawConnection& connection() { return m_connection; }

private:
    RawConnection m_connection;
    bool m_ok = false;
    int m_status = 0;
    bool m_answer_pings = false;
};

} // namespace vyx::test
