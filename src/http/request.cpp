/*
 * Splits a request target into a decoded path and query pairs, returns the body from memory or
 * disk, and creates the temporary files that hold spilled content. The constructor parses once, so
 * later lookups only scan stored pairs. A malformed escape is treated by place: the path falls
 * back to its raw form, a query item is dropped, and decoded_segments fails as a whole. When
 * m_body_file is set, body_text and body_size ignore m_body.
 */
#include "http/request.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "common/crypto.h"

namespace vyx::http
{

TempFile::~TempFile()
{
    // The error_code overload keeps remove from throwing, since an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

std::shared_ptr<TempFile> TempFile::create(const std::filesystem::path& folder)
{
    const auto dir = folder.empty() ? std::filesystem::temp_directory_path() : folder;
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto candidate = dir / ("vyx-http-" + common::random_hex(12) + ".tmp");
        // O_EXCL makes open fail with EEXIST rather than reuse an existing file, so a returned
        // name is new. Only that error leads to another random name, up to 16 tries; others throw
        // at once.
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return std::make_shared<TempFile>(candidate);
        }
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "temporary file " + candidate.string());
    }
    throw std::runtime_error("no unique temporary file name in " + dir.string());
}

namespace
{

void parse_query(std::string_view raw, std::vector<std::pair<std::string, std::string>>& out)
{
    std::size_t start = 0;
    // The bound is <= and the last item ends at size, so end + 1 passes size and stops the loop,
    // also for an empty query.
    while (start <= raw.size()) {
        auto end = raw.find('&', start);
        if (end == std::string_view::npos)
            end = raw.size();
        const auto item = raw.substr(start, end - start);
        if (!item.empty()) {
            const auto eq = item.find('=');
            // Without '=' eq is npos, so the whole item is the key and the value is empty:
            // "a=1&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y).
            const auto key = item.substr(0, eq);
            const auto value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
            auto k = percent_decode(key, true);
            auto v = percent_decode(value, true);
            if (k && v)
                out.emplace_back(std::move(*k), std::move(*v));
        }
        start = end + 1;
    }
}

} // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_as_space)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be present: "%4" fails because i + 2 equals its size of 2, while
            // "%41" gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = common::hex_digit_value(text[i + 1]);
            const int lo = common::hex_digit_value(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string percent_encode(std::string_view text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep c >> 4 within 0 to 15 above 127 too, so byte 0xC3 becomes "%C3".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::optional<std::vector<std::string>> decoded_segments(std::string_view raw_path)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= raw_path.size()) {
        auto end = raw_path.find('/', start);
        if (end == std::string_view::npos)
            end = raw_path.size();
        if (end > start) {
            // Decoding after the split keeps an encoded slash inside its segment: "/a%2Fb/c" gives
            // "a/b" and "c".
            auto piece = percent_decode(raw_path.substr(start, end - start));
            if (!piece)
                return std::nullopt;
            out.push_back(std::move(*piece));
        }
        start = end + 1;
    }
    return out;
}

Request::Request(std::string method, std::string target)
    : m_method(std::move(method)), m_target(std::move(target))
{
    // The path is what precedes the first '?', the query the rest: what an origin form's parse gives,
    // and what is kept of any other target too, so the target is split without a parse.
    const auto q = m_target.find('?');
    m_raw_path = m_target.substr(0, q);
    m_raw_query = q == std::string::npos ? std::string{} : m_target.substr(q + 1);
    m_path = percent_decode(m_raw_path).value_or(m_raw_path);
    parse_query(m_raw_query, m_query);
}

std::optional<std::string> Request::query_param(std::string_view name) const
{
    // The first of several equal names wins: "a=1&a=2" gives "1" for a.
    for (const auto& [key, value] : m_query) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

std::string Request::body_text() const
{
    if (!m_body_file)
        return m_body;
    std::ifstream in(m_body_file->path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::uint64_t Request::body_size() const
{
    if (!m_body_file)
        return m_body.size();
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_body_file->path(), ec);
    // A file whose size can't be read counts as 0 bytes; no exception is thrown.
    return ec ? 0 : size;
}

void Request::set_peer(std::string address, std::uint16_t port)
{
    m_peer_address = std::move(address);
    m_peer_port = port;
}

std::optional<std::string> Request::path_param(std::string_view name) const
{
    for (const auto& [key, value] : m_path_params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

} // namespace vyx::http
