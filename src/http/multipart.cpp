/*
 * Decodes form bodies, either URL-encoded in one pass or multipart through an incremental state
 * machine. For multipart, the boundary is taken from the Content-Type, the body is fed in blocks
 * of any size, and finish hands over the parts. Bytes that can't be judged yet wait in m_buffer,
 * so a boundary or header may be split between two feeds. A part's content stays in memory until
 * it passes a limit, then moves to a temporary file. Malformed input and exceeded limits throw
 * FormError.
 */
#include "http/multipart.h"

#include <cctype>
#include <sstream>

namespace vyx::http
{

namespace
{

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    // The cast is needed because std::tolower is undefined for negative char values.
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Parameters of a header value: `form-data; name="a"; filename="b.txt"` (quoted or token values).
std::vector<std::pair<std::string, std::string>> header_params(std::string_view value)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Skips the leading value, such as form-data; without a semicolon the result is empty.
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        const auto eq = value.find('=', i);
        if (eq == std::string_view::npos)
            break;
        std::string key = lower_ascii(trim(value.substr(i, eq - i)));
        std::string param;
        std::size_t j = eq + 1;
        if (j < value.size() && value[j] == '"') {
            ++j;
            while (j < value.size() && value[j] != '"') {
                // A backslash makes the next character literal, so "a\"b" reads as a"b and the
                // inner quote doesn't end the value.
                if (value[j] == '\\' && j + 1 < value.size())
                    ++j;
                param.push_back(value[j]);
                ++j;
            }
            // The search resumes at the closing quote, so a semicolon inside quotes is not a
            // separator: name="a;b" gives a;b.
            i = value.find(';', j);
        } else {
            const auto end = value.find(';', j);
            param = std::string(
                trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end;
        }
        out.emplace_back(std::move(key), std::move(param));
    }
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view body)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // "a=1&&b" gives (a, 1) and (b, empty); the empty item between the ampersands is skipped. The
    // last item sets start to size + 1, which ends the loop. Repeated keys are kept in order.
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const auto item = body.substr(start, end - start);
        if (!item.empty()) {
            // Splitting comes before decoding, so an escaped & or = stays inside its key or value.
            const auto eq = item.find('=');
            auto key = percent_decode(item.substr(0, eq), true);
            auto value =
                percent_decode(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1), true);
            if (!key || !value)
                throw FormError("malformed percent escape in form body");
            out.emplace_back(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return out;
}

std::string FormPart::text() const
{
    // A part that moved to a file has had its data cleared, so the whole file is read back into
    // memory here.
    if (!file)
        return data;
    std::ifstream in(file->path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> multipart_boundary(std::string_view content_type)
{
    const auto semicolon = content_type.find(';');
    if (lower_ascii(trim(content_type.substr(0, semicolon))) != "multipart/form-data")
        return std::nullopt;
    for (const auto& [key, value] : header_params(content_type)) {
        // An empty or overlong boundary counts as absent. The cap also bounds the delimiter and
        // the tail that process holds back between feeds.
        if (key == "boundary" && !value.empty() && value.size() <= 200)
            return value;
    }
    return std::nullopt;
}

// The delimiter includes the line break before the boundary, so that break is not counted as part
// content.
MultipartParser::MultipartParser(std::string boundary, MultipartOptions options)
    : m_delimiter("\r\n--" + boundary), m_options(std::move(options))
{
    // The first boundary may open the body without a preceding line break.
    m_buffer = "\r\n";
}

// The view is copied into the buffer, so the caller may reuse its block afterwards.
void MultipartParser::feed(std::string_view data)
{
    m_buffer.append(data);
    process();
}

void MultipartParser::append(std::string_view data)
{
    if (data.empty())
        return;
    auto& part = *m_part;
    // The limit is checked before the bytes are added: with a limit of 10, a part of 8 bytes
    // getting 4 more moves to a file, while one reaching exactly 10 stays in memory.
    if (!part.file && part.size + data.size() > m_options.spill_to_file_bytes) {
        part.file = TempFile::create(m_options.temp_dir);
        m_out.open(part.file->path(), std::ios::binary | std::ios::trunc);
        // The bytes held so far must go out first to keep the content in order.
        m_out.write(part.data.data(), static_cast<std::streamsize>(part.data.size()));
        part.data.clear();
        part.data.shrink_to_fit();
    }
    if (part.file) {
        m_out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // A stream's error state persists, so a failed open or an earlier failed write is caught
        // here too.
        if (!m_out)
            throw FormError("can't write form part to " + part.file->path().string());
    } else {
        part.data.append(data);
    }
    part.size += data.size();
}

void MultipartParser::end_part()
{
    if (m_out.is_open()) {
        // Closing flushes buffered bytes, so a full disk may show only now. It also frees m_out,
        // which the parts share, for the next one.
        m_out.close();
        if (m_out.fail())
            throw FormError("can't write form part");
    }
    m_parts.push_back(std::move(*m_part));
    m_part.reset();
}

void MultipartParser::process()
{
    // Each state consumes what it can from the front of the buffer; the loop goes on until one
    // needs more data or the body is done.
    while (true) {
        switch (m_state) {
        case State::preamble: {
            const auto pos = m_buffer.find(m_delimiter);
            if (pos == std::string::npos) {
                // Drops text before the first boundary, except for a tail one byte shorter than
                // the delimiter, which may be its beginning.
                if (m_buffer.size() >= m_delimiter.size())
                    m_buffer.erase(0, m_buffer.size() - (m_delimiter.size() - 1));
                return;
            }
            m_buffer.erase(0, pos + m_delimiter.size());
            m_state = State::after_boundary;
            break;
        }
        case State::after_boundary: {
            // Transport padding (blanks) may follow a boundary before its line break.
            std::size_t skip = 0;
            while (skip < m_buffer.size() && (m_buffer[skip] == ' ' || m_buffer[skip] == '\t'))
                ++skip;
            // Two bytes are needed to tell the closing "--" from a line break. Nothing is consumed
            // before they arrive, so the blanks are scanned again.
            if (m_buffer.size() < skip + 2)
                return;
            if (m_buffer.compare(skip, 2, "--") == 0) {
                m_state = State::done;
                // Whatever follows the closing boundary is discarded, here and in later feeds.
                m_buffer.clear();
                return;
            }
            if (m_buffer.compare(skip, 2, "\r\n") != 0)
                throw FormError("malformed multipart boundary line");
            m_buffer.erase(0, skip + 2);
            m_state = State::headers;
            break;
        }
        case State::headers: {
            const auto end = m_buffer.find("\r\n\r\n");
            // A part without headers starts with its blank line. The line break before it went
            // with the boundary, so a search for the double break would miss it or hit one inside
            // the content.
            const bool empty_headers = m_buffer.compare(0, 2, "\r\n") == 0;
            if (end == std::string::npos && !empty_headers) {
                if (m_buffer.size() > m_options.max_part_header_bytes)
                    throw FormError("multipart part headers too large");
                return;
            }
            // Checked before a part is begun, so at most max_parts are ever stored.
            if (m_parts.size() >= m_options.max_parts)
                throw FormError("too many multipart parts");
            FormPart part;
            // The block is a view into m_buffer, so the buffer may be erased only after the
            // headers are copied into the part.
            const std::string_view block =
                empty_headers ? std::string_view{} : std::string_view(m_buffer).substr(0, end);
            std::size_t start = 0;
            while (start < block.size()) {
                auto line_end = block.find("\r\n", start);
                if (line_end == std::string_view::npos)
                    line_end = block.size();
                const auto line = block.substr(start, line_end - start);
                const auto colon = line.find(':');
                if (colon == std::string_view::npos)
                    throw FormError("malformed multipart part header");
                part.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
                start = line_end + 2;
            }
            const auto disposition = part.headers.value("Content-Disposition");
            for (const auto& [key, value] : header_params(disposition)) {
                if (key == "name")
                    part.name = value;
                else if (key == "filename")
                    part.filename = value;
            }
            // Without a Content-Type the default depends on whether a filename was sent.
            part.content_type =
                part.headers.value("Content-Type", part.filename ? "application/octet-stream" : "text/plain");
            m_part = std::move(part);
            m_buffer.erase(0, empty_headers ? 2 : end + 4);
            m_state = State::body;
            break;
        }
        case State::body: {
            const auto pos = m_buffer.find(m_delimiter);
            if (pos == std::string::npos) {
                // Keep a tail that might be the start of the delimiter.
                const std::size_t keep = m_delimiter.size() - 1;
                if (m_buffer.size() > keep) {
                    // With boundary XY the delimiter has 6 bytes, so 5 are held back: from
                    // "hello\r\n--X" the part gets "hello", and "\r\n--X" waits for the next feed.
                    append(std::string_view(m_buffer).substr(0, m_buffer.size() - keep));
                    m_buffer.erase(0, m_buffer.size() - keep);
                }
                return;
            }
            // Nothing precedes the delimiter when the part is empty or its content has already
            // been appended; append then returns at once.
            append(std::string_view(m_buffer).substr(0, pos));
            end_part();
            m_buffer.erase(0, pos + m_delimiter.size());
            m_state = State::after_boundary;
            break;
        }
        case State::done:
            m_buffer.clear();
            return;
        }
    }
}

std::vector<FormPart> MultipartParser::finish()
{
    // Only the closing boundary leads to done, so a body cut short throws instead of giving
    // partial parts.
    if (m_state != State::done)
        throw FormError("multipart body ends before its closing boundary");
    // Moves the parts out, so call it once, after the last feed.
    return std::move(m_parts);
}

std::vector<FormPart> parse_multipart(const Request& request, const MultipartOptions& options)
{
    // A missing Content-Type reads as empty and so ends in the same error as a wrong one.
    const auto boundary = multipart_boundary(request.headers().value("Content-Type"));
    if (!boundary)
        throw FormError("not a multipart/form-data body");
    MultipartParser parser(*boundary, options);
    if (request.body_file()) {
        std::ifstream in(request.body_file()->path(), std::ios::binary);
        std::string block(64 * 1024, '\0');
        while (in) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            // The last read usually comes up short and fails the stream, yet its bytes still
            // count, so gcount decides what is fed.
            const auto got = in.gcount();
            if (got > 0)
                parser.feed(std::string_view(block.data(), static_cast<std::size_t>(got)));
        }
    } else {
        parser.feed(request.body());
    }
    return parser.finish();
}

} // namespace vyx::http
