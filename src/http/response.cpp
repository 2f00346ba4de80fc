/*
 * Holds an answer whose body is a text, a file range or a stream, and builds the common JSON, text
 * and error answers. Each body setter switches m_kind and clears the text pieces of the previous
 * body, but fields of other kinds may keep old values, so readers must go by body_kind() first. A
 * spliced text stays in three pieces until body() is called, which joins them for good;
 * body_pieces() and body_size() work in either state.
 */
#include "http/response.h"

#include <utility>

#include "common/json.h"

namespace vyx::http
{

Response::Response(int status, std::string body, std::string_view content_type)
    : m_status(status), m_body(std::move(body))
{
    // An empty type leaves the header unset, which suits answers without a body.
    if (!content_type.empty())
        m_headers.set("Content-Type", content_type);
}

Response& Response::header(std::string_view name, std::string_view value)
{
    m_headers.set(name, value);
    return *this;
}

const std::string& Response::body() const
{
    // Joins the pieces in m_body on the first call and drops m_shared, so later calls return at
    // once. The shared text itself is left unchanged for its other owners. Though const, this
    // changes m_body, so views taken earlier from body_pieces() must not be used afterwards.
    if (m_shared) {
        m_body.reserve(m_body.size() + m_shared->size() + m_after.size());
        m_body.append(*m_shared).append(m_after);
        m_shared.reset();
        m_after.clear();
    }
    return m_body;
}

std::string& Response::body()
{
    // Goes through the const overload so that the pieces are joined before the caller edits the
    // text; the cast is valid because this object is not const.
    return const_cast<std::string&>(std::as_const(*this).body());
}

void Response::set_body(std::string body)
{
    m_kind = BodyKind::text;
    m_body = std::move(body);
    m_shared.reset();
    m_after.clear();
}

void Response::set_spliced_body(std::string before, std::shared_ptr<const std::string> shared,
                                std::string after)
{
    // This must come first, because set_body clears m_shared and m_after. m_after is filled only
    // together with m_shared; with a null shared text, before and after are joined at once.
    set_body(std::move(before));
    if (shared) {
        m_shared = std::move(shared);
        m_after = std::move(after);
    } else {
        m_body.append(after);
    }
}

std::array<std::string_view, 3> Response::body_pieces() const
{
    if (!m_shared)
        return {m_body, {}, {}};
    // The views point into this object and the shared text, so they last only while both stay
    // unchanged.
    return {m_body, *m_shared, m_after};
}

std::size_t Response::body_size() const
{
    // For pieces of 2, 3 and 1 bytes this gives 2 + 3 + 1 = 6 without joining them.
    return m_body.size() + (m_shared ? m_shared->size() + m_after.size() : 0);
}

void Response::set_file(std::filesystem::path path, std::uint64_t offset, std::uint64_t length)
{
    m_kind = BodyKind::file;
    m_body.clear();
    m_shared.reset();
    m_after.clear();
    m_file_path = std::move(path);
    m_file_offset = offset;
    m_length = length;
    // Needed when an earlier set_stream without a length had cleared the flag.
    m_has_length = true;
}

void Response::set_stream(StreamProducer producer, std::optional<std::uint64_t> length)
{
    m_kind = BodyKind::stream;
    m_body.clear();
    m_shared.reset();
    m_after.clear();
    m_producer = std::move(producer);
    // The flag tells a stream of unknown length from one of exactly 0 bytes, as m_length is 0 for
    // both.
    m_has_length = length.has_value();
    m_length = length.value_or(0);
}

Response json_text_response(std::string json_text, int status)
{
    return Response(status, std::move(json_text), "application/json; charset=utf-8");
}

Response json_response(const nlohmann::json& value, int status)
{
    return json_text_response(common::dumps(value), status);
}

Response text_response(std::string text, int status, std::string_view content_type)
{
    return Response(status, std::move(text), content_type);
}

Response html_response(std::string html, int status)
{
    return Response(status, std::move(html), "text/html; charset=utf-8");
}

Response error_response(int status, std::string_view message)
{
    auto response = json_response(nlohmann::json{{"error", std::string(message)}}, status);
    response.header("Cache-Control", "no-store");
    return response;
}

Response detail_response(int status, const nlohmann::json& detail)
{
    return json_response(nlohmann::json{{"detail", detail}}, status);
}

std::string_view status_reason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // A code not listed, such as 418, gives an empty view; the other results are literals and
        // stay valid for the whole run.
        return {};
    }
}

} // namespace vyx::http
