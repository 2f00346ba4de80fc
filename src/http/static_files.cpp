/*
 * Answers requests for files under one root folder, from copies held in memory or from the disk. A
 * request's raw path is first looked up among the held copies, which are filled only during
 * construction and read without a lock afterwards; on a miss it is resolved to a real path
 * confined to the root. Both routes end in the same template, which settles validators first, then
 * ranges, and leaves the bytes to a callback, so a held file and a disk file get the same status
 * and header logic. Whatever is refused or missing ends in one not-found answer.
 */
#include "http/static_files.h"

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <sys/stat.h>

namespace vyx::http
{

namespace
{

std::string lower_ascii(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can have.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Accepts plain decimal digits only: from_chars takes no leading blank or plus sign, and no minus
// for an unsigned type. "12x" fails because parsing stops before the end, and a value beyond 64
// bits fails through ec.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Compares whole path components rather than characters, so with root /srv/www the path
// /srv/www2/a is outside although the text begins alike. Both paths must already be canonical,
// since ".." and symlinks are not interpreted here.
bool within(const std::filesystem::path& root, const std::filesystem::path& candidate)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        // A root written with a trailing slash ends in an empty component, which has no
        // counterpart to compare.
        if (r->empty())
            continue;
        if (c == candidate.end() || *r != *c)
            return false;
    }
    return true;
}

} // namespace

std::string content_type_for(const std::filesystem::path& file)
{
    // The array size must equal the number of rows. A larger one would leave pairs with an empty
    // extension, and these would match a file that has none and give it an empty type.
    static const std::array<std::pair<std::string_view, std::string_view>, 34> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".csv", "text/csv; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".avif", "image/avif"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".webm", "video/webm"},
        {".mov", "video/quicktime"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
    }};
    // Only the last extension counts, in any letter case: LOGO.PNG gives image/png, while a.tar.gz
    // is looked up as .gz and falls through to the default.
    const auto extension = lower_ascii(file.extension().string());
    for (const auto& [ext, type] : types) {
        if (ext == extension)
            return std::string(type);
    }
    return "application/octet-stream";
}

std::string http_date(std::time_t time)
{
    // Worked out by hand: gmtime_r takes the C library's time zone lock, which every file answer
    // would queue on. A year outside 0 to 9999 is written the library's way.
    using namespace std::chrono;
    const sys_seconds stamp{seconds(time)};
    // floor rounds towards the past, so times before 1970 work too: -1 gives the day 31 Dec 1969
    // and leaves 23:59:59 for the clock, where truncation would give a negative time of day.
    const sys_days day = floor<days>(stamp);
    const year_month_day date{day};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        std::tm parts{};
        gmtime_r(&time, &parts);
        char text[64];
        const auto n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        return std::string(text, n);
    }
    static constexpr std::array<std::string_view, 7> DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const hh_mm_ss<seconds> clock{stamp - day};
    // Writes value with leading zeros from the last digit backwards, so 7 in width 2 becomes "07".
    // The width must not exceed the 4 bytes of buffer.
    const auto digits = [](std::string& text, unsigned value, int width) {
        char buffer[4];
        for (int at = width - 1; at >= 0; --at, value /= 10)
            buffer[at] = static_cast<char>('0' + value % 10);
        text.append(buffer, static_cast<std::size_t>(width));
    };
    std::string text;
    text.reserve(29);
    // c_encoding counts from Sunday as 0, which is why DAYS starts there; months count from 1,
    // hence the subtraction further down.
    text += DAYS[weekday{day}.c_encoding()];
    text += ", ";
    digits(text, static_cast<unsigned>(date.day()), 2);
    text += ' ';
    text += MONTHS[static_cast<unsigned>(date.month()) - 1];
    text += ' ';
    digits(text, static_cast<unsigned>(year), 4);
    text += ' ';
    digits(text, static_cast<unsigned>(clock.hours().count()), 2);
    text += ':';
    digits(text, static_cast<unsigned>(clock.minutes().count()), 2);
    text += ':';
    digits(text, static_cast<unsigned>(clock.seconds().count()), 2);
    text += " GMT";
    return text;
}

std::optional<std::time_t> parse_http_date(std::string_view text)
{
    std::tm parts{};
    // strptime needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    // Text left over after GMT makes the date invalid, as does any other layout. The caller then
    // treats the condition as not met.
    if (!end || *end != '\0')
        return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return timegm(&parts);
}

// Kind none means the header is to be ignored, and unsatisfiable that it was understood but
// selects nothing. For size 1000, "bytes=900-" gives 900 to 999, "bytes=0-4999" is cut to 0 to
// 999, "bytes=1000-" is unsatisfiable and "bytes=5-2" stays none.
ByteRange parse_byte_range(std::string_view header, std::uint64_t size)
{
    ByteRange range;
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() || lower_ascii(std::string(header.substr(0, unit.size()))) != unit)
        return range;
    auto spec = trim(header.substr(unit.size()));
    if (spec.find(',') != std::string_view::npos)
        return range;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return range;
    const auto first_text = trim(spec.substr(0, dash));
    const auto last_text = trim(spec.substr(dash + 1));
    if (first_text.empty()) {
        // Suffix range: the last N bytes.
        auto suffix = parse_number(last_text);
        if (!suffix)
            return range;
        // Leaving early for size 0 also keeps size - 1 below from wrapping round.
        if (*suffix == 0 || size == 0) {
            range.kind = ByteRange::Kind::unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Kind::satisfiable;
        // With size 1000, "bytes=-200" starts at 800, and "bytes=-5000" covers the whole file from
        // 0.
        range.start = *suffix >= size ? 0 : size - *suffix;
        range.end = size - 1;
        return range;
    }
    auto first = parse_number(first_text);
    if (!first)
        return range;
    std::optional<std::uint64_t> last;
    if (!last_text.empty()) {
        last = parse_number(last_text);
        if (!last || *last < *first)
            return range; // invalid ranges are ignored
    }
    if (*first >= size) {
        range.kind = ByteRange::Kind::unsatisfiable;
        return range;
    }
    range.kind = ByteRange::Kind::satisfiable;
    range.start = *first;
    // size is at least 1 here because first lies below it, so size - 1 cannot wrap.
    range.end = last ? std::min(*last, size - 1) : size - 1;
    return range;
}

namespace
{

// What the validators and ranges need of one representation.
struct Representation
{
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    std::uint64_t mtime_ns = 0;
};

// Joins the modification time in nanoseconds and the size, both in hex, so a change of either
// gives a new tag. A time of 255 and a size of 16 give "ff-10", quotes included. Two 16-digit
// numbers, the dash and the quotes need at most 35 characters, within the reserve.
std::string entity_tag(const Representation& file)
{
    const auto hex = [](std::string& text, std::uint64_t value) {
        char digits[16];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
    };
    std::string etag;
    etag.reserve(36);
    etag += '"';
    hex(etag, file.mtime_ns);
    etag += '-';
    hex(etag, file.size);
    etag += '"';
    return etag;
}

// The answer to one request for a representation; body(response, offset, length) fills the bytes.
template <typename Body>
Response represent(const Request& request, const Representation& file, const std::string& content_type,
                   const FileAnswerOptions& options, Body&& body)
{
    const auto size = file.size;
    Response response(200);
    response.header("Content-Type", content_type);
    response.header("Accept-Ranges", "bytes");
    if (!options.cache_control.empty())
        response.header("Cache-Control", options.cache_control);
    if (options.validators) {
        const std::string etag = entity_tag(file);
        response.header("ETag", etag);
        response.header("Last-Modified", http_date(file.mtime));
        bool not_modified = false;
        // If-None-Match takes precedence: when it is present, If-Modified-Since is not looked at,
        // even if no tag matches.
        if (auto match = request.header("If-None-Match")) {
            const std::string_view tags(*match);
            // The search finds the tag anywhere in a comma-separated list, and also behind a W/
            // prefix. The quotes are part of the tag, so a longer tag that merely contains the
            // same digits does not match.
            not_modified = trim(tags) == "*" || tags.find(etag) != std::string_view::npos;
        } else if (auto since = request.header("If-Modified-Since")) {
            // Both sides are whole seconds, so a client that sends back the Last-Modified value it
            // was given compares equal.
            if (auto when = parse_http_date(*since))
                not_modified = file.mtime <= *when;
        }
        // This comes before the range handling, so a matching condition gives 304 even when a
        // Range header is present, and the body callback is not run.
        if (not_modified && (request.method() == "GET" || request.method() == "HEAD")) {
            response.set_status(304);
            response.set_body({});
            return response;
        }
    }
    const auto range_header = request.header("Range");
    // Ranges apply to GET only; an empty file is sent whole.
    if (range_header && request.method() != "POST" && size > 0) {
        const auto range = parse_byte_range(*range_header, size);
        if (range.kind == ByteRange::Kind::unsatisfiable) {
            // A fresh response, so the type, cache and validator headers set above for the file do
            // not go out with the refusal.
            Response refused(416);
            refused.header("Content-Range", "bytes */" + std::to_string(size));
            refused.header("Accept-Ranges", "bytes");
            return refused;
        }
        if (range.kind == ByteRange::Kind::satisfiable) {
            response.set_status(206);
            response.header("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                 std::to_string(range.end) + "/" + std::to_string(size));
            // The end is inclusive, hence the 1: 800 to 999 is 200 bytes.
            body(response, range.start, range.end - range.start + 1);
            return response;
        }
    }
    // Reached without a usable range as well: kind none falls through to the whole file with
    // status 200.
    body(response, 0, size);
    return response;
}

Representation representation_of(const struct stat& info)
{
    Representation file;
    file.size = static_cast<std::uint64_t>(info.st_size);
    file.mtime = info.st_mtim.tv_sec;
    // The seconds are widened before the multiplication, so the product is formed in 64 bits.
    // Last-Modified uses the whole seconds, the entity tag this finer value.
    file.mtime_ns = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000ULL +
                    static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    return file;
}

} // namespace

std::optional<Response> file_response(const Request& request, const std::filesystem::path& file,
                                      const FileAnswerOptions& options)
{
    struct stat info
    {};
    // stat follows symlinks, so it is the target that must be a regular file; directories and
    // devices give nullopt.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return represent(request, representation_of(info),
                     options.content_type.empty() ? content_type_for(file) : options.content_type, options,
                     [&file](Response& response, std::uint64_t offset, std::uint64_t length) {
                         response.set_file(file, offset, length);
                     });
}

struct StaticFiles::HeldFile
{
    std::string bytes;
    std::string content_type;
    Representation representation;
};

StaticFiles::StaticFiles(std::filesystem::path root, StaticFileOptions options)
    : m_options(std::move(options))
{
    std::error_code ec;
    // The root is made canonical because real paths are compared with it component by component; a
    // symlink left in it would make every file appear to lie outside. If that fails, for instance
    // because the folder does not exist, the normalised absolute path stands in.
    m_root = std::filesystem::canonical(root, ec);
    if (ec)
        m_root = std::filesystem::absolute(root).lexically_normal();
    // Must follow the setting of m_root, which the walk starts from and measures paths against.
    if (m_options.hold_in_memory)
        load_held_files();
}

StaticFiles::~StaticFiles() = default;

void StaticFiles::load_held_files()
{
    std::error_code ec;
    std::filesystem::recursive_directory_iterator walk(m_root, ec), end;
    // An error of the walk ends it quietly. Files not reached are simply not held, and serve looks
    // for them on the disk.
    for (; !ec && walk != end; walk.increment(ec)) {
        std::error_code entry_ec;
        // Applies the same confinement as resolve, so a link leading out of the root is not held.
        const auto real = std::filesystem::canonical(walk->path(), entry_ec);
        if (entry_ec || !within(m_root, real) || !std::filesystem::is_regular_file(real, entry_ec))
            continue;
        struct stat info
        {};
        if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) > m_options.max_held_file_bytes)
            continue;
        std::ifstream in(real, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened has its fail bit set without end of file, and is skipped
        // rather than held as empty.
        if (!in.good() && !in.eof())
            continue;
        auto held = std::make_shared<HeldFile>();
        held->representation = representation_of(info);
        // The size is that of the bytes actually read, not the one stat gave, so that ranges stay
        // inside the held string if the file changed in between.
        held->representation.size = bytes.size();
        held->bytes = std::move(bytes);
        held->content_type =
            m_options.answer.content_type.empty() ? content_type_for(real) : m_options.answer.content_type;
        // The key comes from the walked path, not the real one, so a symlink is found under the
        // name a request uses. Its slash-separated form matches what decoded_relative builds.
        m_held.emplace(walk->path().lexically_relative(m_root).generic_string(), std::move(held));
    }
}

std::optional<std::string> StaticFiles::decoded_relative(std::string_view raw_relative)
{
    std::string relative;
    std::size_t start = 0;
    // Using <= lets a final empty piece be seen: for "a/" start reaches the size, and the path is
    // refused.
    while (start <= raw_relative.size()) {
        auto end = raw_relative.find('/', start);
        if (end == std::string_view::npos)
            end = raw_relative.size();
        // Splitting comes before decoding, so an encoded slash cannot make a new segment: "a%2Fb"
        // decodes to one piece holding "/" and is refused, as is "%2e%2e". "css/a%20b.css" becomes
        // "css/a b.css".
        auto piece = percent_decode(raw_relative.substr(start, end - start));
        // The explicit length 3 keeps the NUL in the search set; without it the view would end
        // before that character. The same test stands in resolve, and the two must agree on what
        // is refused.
        if (!piece || piece->empty() || *piece == "." || *piece == ".." ||
            piece->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return std::nullopt;
        if (!relative.empty())
            relative += '/';
        relative += *piece;
        start = end + 1;
    }
    if (relative.empty())
        return std::nullopt;
    return relative;
}

std::optional<std::filesystem::path> StaticFiles::resolve(std::string_view raw_relative) const
{
    std::filesystem::path candidate = m_root;
    std::size_t start = 0;
    bool any = false;
    while (start <= raw_relative.size()) {
        auto end = raw_relative.find('/', start);
        if (end == std::string_view::npos)
            end = raw_relative.size();
        auto piece = percent_decode(raw_relative.substr(start, end - start));
        if (!piece || piece->empty() || *piece == "." || *piece == ".." ||
            piece->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return std::nullopt;
        // The slash check above matters here too: appending a piece that begins with "/" would
        // replace the path built so far.
        candidate /= *piece;
        any = true;
        start = end + 1;
    }
    if (!any)
        return std::nullopt;
    // Symlinks may point anywhere: the real location must still lie below the root.
    std::error_code ec;
    auto real = std::filesystem::canonical(candidate, ec);
    // canonical fails for a missing file, which is therefore reported just like a refused one.
    if (ec || !within(m_root, real) || !std::filesystem::is_regular_file(real, ec))
        return std::nullopt;
    return real;
}

Response StaticFiles::serve(const Request& request, std::string_view raw_relative) const
{
    if (!m_held.empty()) {
        // A refused path is not answered here; it goes on to resolve, which refuses it again and
        // leads to the common not-found answer.
        if (const auto relative = decoded_relative(raw_relative)) {
            const auto found = m_held.find(*relative);
            if (found != m_held.end()) {
                const HeldFile& held = *found->second;
                return represent(request, held.representation, held.content_type, m_options.answer,
                                 [&held](Response& response, std::uint64_t offset, std::uint64_t length) {
                                     // substr copies the requested part, so the response does not
                                     // point into the held file.
                                     response.set_body(held.bytes.substr(offset, length));
                                 });
            }
        }
    }
    if (auto file = resolve(raw_relative)) {
        // The file may vanish between resolve and this stat; the empty result then also ends as
        // not found.
        if (auto response = file_response(request, *file, m_options.answer))
            return std::move(*response);
    }
    return m_options.not_found ? m_options.not_found(request) : error_response(404, "Not Found");
}

Handler StaticFiles::handler(std::string param) const
{
    // The handler keeps a bare pointer to this object, which must therefore outlive every route
    // that uses it.
    return [this, param = std::move(param)](const Request& request) {
        return serve(request, request.param(param));
    };
}

} // namespace vyx::http
