#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/headers.h"

namespace vyx::http
{

// Fills buffer with up to capacity bytes; returns 0 at the end. A throw ends the connection.
using StreamProducer = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// One answer. The body is a text, a byte range of a file, or a producer that streams it.
class Response
{
public:
    enum class BodyKind
    {
        text,
        file,
        stream
    };

    Response() = default;
    explicit Response(int status, std::string body = {}, std::string_view content_type = {});

    int status() const { return m_status; }
    void set_status(int status) { m_status = status; }
    Headers& headers() { return m_headers; }
    const Headers& headers() const { return m_headers; }
    Response& header(std::string_view name, std::string_view value);

    BodyKind body_kind() const { return m_kind; }
    const std::string& body() const;
    std::string& body();
    void set_body(std::string body);
    // A text body whose middle is shared with other answers (a kept document): it is written out
    // without being copied into each answer. body() still gives the whole text.
    void set_spliced_body(std::string before, std::shared_ptr<const std::string> shared, std::string after);
    // The pieces of a text body as they are written (one piece unless spliced) and their total size.
    std::array<std::string_view, 3> body_pieces() const;
    std::size_t body_size() const;

    // Sends length bytes of the file from offset; the file is opened when the answer is written.
    void set_file(std::filesystem::path path, std::uint64_t offset, std::uint64_t length);
    const std::filesystem::path& file_path() const { return m_file_path; }
    std::uint64_t file_offset() const { return m_file_offset; }
    // Body length of a file or sized stream answer.
    std::uint64_t content_length() const { return m_length; }

    // Streams the producer's bytes; with a length they are sent with Content-Length, else chunked.
    void set_stream(StreamProducer producer, std::optional<std::uint64_t> length = std::nullopt);
    const StreamProducer& producer() const { return m_producer; }
    bool has_length() const { return m_has_length; }

    // The connection is closed after this answer.
    bool close_connection() const { return m_close; }
    void set_close_connection(bool value = true) { m_close = value; }
    // No answer at all: the connection is closed at once.
    bool drop_connection() const { return m_drop; }
    void set_drop_connection(bool value = true) { m_drop = value; }

private:
    int m_status = 200;
    Headers m_headers;
    BodyKind m_kind = BodyKind::text;
    // A spliced body is m_body + *m_shared + m_after until body() joins them (once, on demand).
    mutable std::string m_body;
    mutable std::shared_ptr<const std::string> m_shared;
    mutable std::string m_after;
    std::filesystem::path m_file_path;
    std::uint64_t m_file_offset = 0;
    std::uint64_t m_length = 0;
    bool m_has_length = true;
    StreamProducer m_producer;
    bool m_close = false;
    bool m_drop = false;
};

// JSON answer: UTF-8 with non-ASCII as itself, "application/json; charset=utf-8".
Response json_response(const nlohmann::json& value, int status = 200);
// An already serialised JSON text (cached answers).
Response json_text_response(std::string json_text, int status = 200);
Response text_response(std::string text, int status = 200,
                       std::string_view content_type = "text/plain; charset=utf-8");
Response html_response(std::string html, int status = 200);
// {"error": message} as the venue server answers every refusal; Cache-Control "no-store".
Response error_response(int status, std::string_view message);
// {"detail": detail} as the public web answers errors (detail may be a text or a list of problems).
Response detail_response(int status, const nlohmann::json& detail);
// Status line text of a code ("Not Found"); empty for an unknown code.
std::string_view status_reason(int status);

} // namespace vyx::http
