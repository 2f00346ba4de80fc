/*
 * Talks to the portals from request lists written in curl's option vocabulary. The functions in
 * requests build such a list, parse_list turns it into typed parts, and run_curl loads the
 * cookies, sends the request through send_portal_request, saves the cookies and then returns or
 * writes the body. open_portal_session comes first, because the other requests need the key it
 * reads from the start page and the cookie file it leaves behind. That file is the state that
 * successive calls share, since run_curl makes a new client each time. A failed connection, an
 * error status or unexpected content surfaces as UserError.
 */
#include "portal/portal_request.h"

#include <fstream>
#include <system_error>

#include <boost/regex.hpp>

#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "http/response.h"

namespace vyx::portal
{

namespace fs = std::filesystem;
using http::ClientRequest;
using http::ClientResponse;
using http::HttpClient;
using http::HttpError;

namespace
{

// No program of this name is started: parse_list recognises the text at index 0 and steps over it.
constexpr const char* TRANSPORT_MARKER = "vyx-builtin-https";

// What a list asks for, before run_curl applies defaults. An unset optional or an empty string
// means the option was absent, and a non-empty form turns the request into a POST.
struct ParsedList
{
    std::optional<fs::path> cookie;
    std::optional<fs::path> cookie_jar;
    std::optional<fs::path> output;
    std::string user_agent;
    http::Headers headers;
    std::vector<std::pair<std::string, std::string>> form;
    std::string url;
};

// These have no effect of their own, because send_portal_request follows redirects and turns error
// statuses into exceptions for every request.
bool is_flag(std::string_view item)
{
    return item == "--location" || item == "--silent" || item == "--show-error" || item == "--fail";
}

// Each name here needs its branch in parse_list. Without one its value would be consumed and
// dropped, and a branch whose name is missing here would never be reached.
bool takes_value(std::string_view item)
{
    return item == "--cookie" || item == "--cookie-jar" || item == "--user-agent" || item == "--header" ||
           item == "--referer" || item == "--data-urlencode" || item == "--output";
}

ParsedList parse_list(const RequestList& arguments)
{
    ParsedList parsed;
    // front() on an empty vector is undefined, hence the test before it. An empty list then ends
    // in the missing-address error below.
    std::size_t index = !arguments.empty() && arguments.front() == TRANSPORT_MARKER ? 1 : 0;
    for (; index < arguments.size(); ++index) {
        const std::string& item = arguments[index];
        if (is_flag(item))
            continue;
        if (takes_value(item)) {
            if (index + 1 >= arguments.size())
                throw UserError("Hiányos belső HTTPS-opció: " + item);
            const std::string& value = arguments[++index];
            if (item == "--cookie") {
                parsed.cookie = value;
            } else if (item == "--cookie-jar") {
                parsed.cookie_jar = value;
            } else if (item == "--user-agent") {
                parsed.user_agent = value;
            } else if (item == "--header") {
                // Only the first colon separates, so "X-Time: 10:30" gives the name "X-Time" and
                // the value "10:30". An item without a colon is dropped.
                const auto colon = value.find(':');
                if (colon != std::string::npos)
                    parsed.headers.add(common::trim(value.substr(0, colon)),
                                       common::trim(value.substr(colon + 1)));
            } else if (item == "--referer") {
                parsed.headers.set("Referer", value);
            } else if (item == "--data-urlencode") {
                // Splits at the first '=': "a=b=c" becomes the field "a" with the value "b=c", and
                // "a" alone becomes "a" with an empty value.
                const auto equals = value.find('=');
                parsed.form.emplace_back(value.substr(0, equals), equals == std::string::npos
                                                                      ? std::string{}
                                                                      : value.substr(equals + 1));
            } else if (item == "--output") {
                parsed.output = value;
            }
            continue;
        }
        // If several items qualify, the last one wins. The test is case-sensitive, and any other
        // unknown item is passed over silently.
        if (item.rfind("http://", 0) == 0 || item.rfind("https://", 0) == 0)
            parsed.url = item;
    }
    if (parsed.url.empty())
        throw UserError("A belső HTTPS-kérés címe hiányzik.");
    return parsed;
}

// Netscape cookie-file lines with their expiry cleared, so that expired and discardable cookies load
// as session cookies.
std::vector<std::string> read_cookie_file(const fs::path& path)
{
    std::vector<std::string> lines;
    const auto content = common::read_file(path);
    if (!content)
        return lines;
    std::size_t start = 0;
    while (start < content->size()) {
        auto end = content->find('\n', start);
        // The last line may lack its newline. It then ends at the end of the content, and start
        // moves past the size, which stops the loop.
        if (end == std::string::npos)
            end = content->size();
        std::string line = content->substr(start, end - start);
        start = end + 1;
        // In a file with CRLF line ends the '\r' would otherwise stay in the last field, the
        // cookie's value, and a blank line would not count as empty.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "#HttpOnly_" is a prefix on a real cookie line, not a comment, so skipping every '#'
        // line would lose the HttpOnly cookies.
        if (line.empty() || (line.front() == '#' && line.rfind("#HttpOnly_", 0) != 0))
            continue;
        std::vector<std::string> fields;
        std::size_t field_start = 0;
        for (;;) {
            const auto tab = line.find('\t', field_start);
            // Empty fields are kept so that positions stay fixed: "a\t\tb" gives "a", "" and "b".
            // Without a further tab, substr takes the rest of the line.
            fields.push_back(line.substr(field_start, tab == std::string::npos ? tab : tab - field_start));
            if (tab == std::string::npos)
                break;
            field_start = tab + 1;
        }
        if (fields.size() < 6)
            continue;
        // Six fields mean that the name is there but the value and its tab are missing; the empty
        // seventh field stands for an empty value.
        if (fields.size() == 6)
            fields.emplace_back();
        // The format's order is domain, subdomain flag, path, secure flag, expiry, name, value, so
        // index 4 is the expiry, and 0 there denotes a session cookie.
        fields[4] = "0";
        std::string rebuilt;
        for (std::size_t i = 0; i < fields.size(); ++i)
            rebuilt += (i ? "\t" : "") + fields[i];
        lines.push_back(std::move(rebuilt));
    }
    return lines;
}

// Replaces the whole file, so lines must hold every cookie that is to survive. read_cookie_file
// skips the heading again because it begins with '#'.
void save_cookie_file(const fs::path& path, const std::vector<std::string>& lines)
{
    std::string content = "# Netscape HTTP Cookie File\n";
    for (const auto& line : lines)
        content += line + "\n";
    std::error_code ignored;
    try {
        common::write_file_atomic(path, content);
    } catch (const std::exception&) {
        // A cookie file that cannot be written counts as absent: the request already succeeded.
    }
}

// Values of the credentials in a URL's query, which no message may show.
std::vector<std::string> url_secrets(const std::string& url)
{
    std::vector<std::string> secrets;
    for (const auto& [key, value] : parse_query(split_url(url).query, false)) {
        // The key is compared in lower case, so "progKey" matches. An empty value must stay out:
        // hide would find it at every position and never finish.
        if (common::ascii_lower(key) == "progkey" && !value.empty())
            secrets.push_back(value);
    }
    return secrets;
}

// Masks each occurrence of each secret: with the secret "AB12", "progKey=AB12" becomes
// "progKey=***".
std::string hide(std::string message, const std::vector<std::string>& secrets)
{
    for (const auto& secret : secrets) {
        for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at))
            message.replace(at, secret.size(), "***");
    }
    return message;
}

bool starts_with_bytes(const fs::path& path, std::string_view signature)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string head(signature.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the signature leaves zero bytes at the end of head, so the number of
    // bytes read has to match too. An empty signature accepts any file that opens.
    return static_cast<std::size_t>(in.gcount()) == signature.size() && head == signature;
}

} // namespace

std::string windows_curl()
{
    return TRANSPORT_MARKER;
}

// Copies well-formed sequences and puts one U+FFFD in place of each ill-formed stretch, so any
// input gives valid UTF-8. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence and leave
// length at 0.
std::string decode_utf8_replacing(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        std::size_t length = 0;
        // The range allowed for the second byte, which some lead bytes narrow; later bytes may use
        // the full 0x80 to 0xBF.
        unsigned char low = 0x80, high = 0xbf;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            // After 0xE0 a second byte below 0xA0 would be an overlong form of a shorter sequence.
            low = lead == 0xe0 ? 0xa0 : 0x80;
            // After 0xED a second byte above 0x9F would encode a surrogate, which UTF-8 does not
            // allow.
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            // The same limits for four bytes: 0xF0 excludes overlong forms, and 0xF4 stops at
            // U+10FFFF.
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        // Counts the bytes that fit so far, lead included. It ends below length when a byte is out
        // of range or the input stops early.
        std::size_t valid = length ? 1 : 0;
        while (length && valid < length && i + valid < size) {
            const unsigned char next = data[i + valid];
            const bool ok = valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xbf);
            if (!ok)
                break;
            ++valid;
        }
        if (length && valid == length) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips only the bytes that fitted, so the one that broke the sequence is read afresh:
            // E2 82 41 gives one U+FFFD and then "A". A byte that cannot lead is skipped alone,
            // which keeps the loop moving.
            i += valid ? valid : 1;
        }
    }
    return out;
}

ClientResponse send_portal_request(HttpClient& client, const ClientRequest& request)
{
    ClientRequest sent = request;
    // An error status must come back as a response, because its body becomes the message below.
    sent.throw_on_error_status = false;
    sent.follow_redirects = true;
    // Collected before sending, since both failure paths quote text that may contain the URL.
    const auto secrets = url_secrets(request.url);
    ClientResponse response;
    try {
        response = client.send(sent);
    } catch (const HttpError& error) {
        throw UserError(
            hide(std::string("A hivatalos versenyforrás nem érhető el: ") + error.what(), secrets));
    }
    // Redirects are meant to be followed by now, so a remaining 3xx counts as a failure like 4xx
    // and 5xx.
    if (response.status < 200 || response.status > 299) {
        std::string message = common::trim(decode_utf8_replacing(response.body));
        if (message.empty()) {
            // A blank body falls back to the status line, as in "HTTP 404: Not Found"; a response
            // without a reason takes the one for its status code.
            std::string reason = response.reason;
            if (reason.empty())
                reason = std::string(http::status_reason(response.status));
            message = "HTTP " + std::to_string(response.status) + ": " + reason;
        }
        throw UserError(hide(std::move(message), secrets));
    }
    return response;
}

std::string run_curl(const RequestList& arguments, bool text_output, const PortalTransport& transport)
{
    const ParsedList parsed = parse_list(arguments);
    http::ClientOptions options;
    options.ca_file = transport.ca_file;
    // The same limit covers connecting and the whole exchange, so a large download has to finish
    // within it as well.
    options.connect_timeout = transport.timeout;
    options.total_timeout = transport.timeout;
    options.cookie_jar = true;
    if (!parsed.user_agent.empty())
        options.user_agent = parsed.user_agent;
    HttpClient client(options);

    // A missing cookie file is not an error; the request then starts without stored cookies. The
    // error_code overload keeps the check from throwing.
    std::error_code error;
    if (parsed.cookie && fs::is_regular_file(*parsed.cookie, error))
        client.import_cookies(read_cookie_file(*parsed.cookie));

    ClientRequest request;
    request.url = parsed.url;
    request.headers = parsed.headers;
    if (!parsed.form.empty()) {
        request.method = "POST";
        request.body = form_encode(parsed.form);
        // A content type given in the list takes precedence over the form default.
        if (!request.headers.contains("Content-Type"))
            request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    }
    // Throws unless the status is 2xx, so after a failed request neither the cookie file nor the
    // output file has been touched.
    const ClientResponse response = send_portal_request(client, request);

    // Without a separate jar the updated cookies go back to the file they came from; with neither
    // option nothing is saved.
    if (const auto& jar = parsed.cookie_jar ? parsed.cookie_jar : parsed.cookie)
        save_cookie_file(*jar, client.export_cookies());
    if (parsed.output) {
        std::ofstream out(*parsed.output, std::ios::binary | std::ios::trunc);
        out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        // Closing flushes the buffer, so a write error that shows up only then, such as a full
        // disk, is still seen by the test below.
        out.close();
        if (!out)
            throw UserError("A letöltött fájl nem írható: " + parsed.output->filename().string());
    }
    return text_output ? decode_utf8_replacing(response.body) : std::string{};
}

void download_event_file(const RequestList& arguments, const fs::path& target, std::string_view signature,
                         const PortalTransport& transport)
{
    // Targets are built from portal answers: a ".." after a named folder would walk out of it.
    bool named = false;
    for (const auto& part : target) {
        if (part == ".." && named)
            throw UserError("A portál adataiból nem megengedett fájlútvonal lett: " + target.string());
        // Leading ".." parts are allowed, but not after a name: "../data/a.pdf" passes, while
        // "data/../a.pdf" throws.
        named = named || (part != ".." && part != "." && part != target.root_path());
    }
    // In the target's own folder, so that the final rename stays within one file system.
    const fs::path temporary = target.parent_path() / (target.filename().string() + ".download");
    // Deletes the partial file on every way out, exceptions included. After the rename nothing is
    // left to delete, and the ignored error code covers that. It holds a reference, so it must be
    // declared after temporary.
    struct Remove
    {
        const fs::path& path;
        ~Remove()
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{temporary};
    RequestList list = arguments;
    const auto url_at = list.empty() ? list.end() : list.end() - 1;
    // The new items go before the last one, so the URL stays at the end. For an empty list, end()
    // - 1 would be undefined, hence the choice above.
    list.insert(url_at, {"--output", temporary.string()});
    std::error_code error;
    // A bare file name has no parent to create. A failure here is not reported directly; opening
    // the temporary file fails later instead.
    if (!target.parent_path().empty())
        fs::create_directories(target.parent_path(), error);
    run_curl(list, false, transport);
    // A 2xx answer may still be an HTML page, so the content is checked before the existing target
    // is replaced.
    if (!fs::is_regular_file(temporary, error) || !starts_with_bytes(temporary, signature))
        throw UserError("A szerver hibás fájlt adott vissza: " + target.filename().string());
    fs::rename(temporary, target);
}

RequestList base_request_list()
{
    return {windows_curl(), "--location",   "--silent",   "--show-error",
            "--fail",       "--user-agent", "Mozilla/5.0"};
}

std::optional<std::string> find_session_key(std::string_view html)
{
    static const boost::regex KEY(R"~(topsoft\.initialize\("/","/","([0-9A-F]+)")~");
    // Holds iterators into html, so the key is copied out with str() before returning.
    boost::match_results<std::string_view::const_iterator> match;
    if (boost::regex_search(html.begin(), html.end(), match, KEY))
        return match[1].str();
    return std::nullopt;
}

PortalSession open_portal_session(const EventSource& source, const fs::path& folder,
                                  const PortalTransport& transport)
{
    PortalSession session{source, {}, folder / "cookies.txt"};
    RequestList list = base_request_list();
    // Only --cookie-jar is given, so cookies left by an earlier session in this folder are not
    // sent, and the new ones replace them.
    list.insert(list.end(), {"--cookie-jar", session.cookie_file.string(), source.base_url});
    const auto key = find_session_key(run_curl(list, true, transport));
    if (!key)
        throw UserError("A " + source.label + " munkamenetkulcsa nem található.");
    session.key = *key;
    return session;
}

namespace requests
{

namespace
{

// Naming no jar makes run_curl write the updated cookies back to this file, so each request
// carries on from the one before.
RequestList with_cookies(const PortalSession& session)
{
    RequestList list = base_request_list();
    list.insert(list.end(), {"--cookie", session.cookie_file.string()});
    return list;
}

RequestList xhr(const PortalSession& session)
{
    RequestList list = with_cookies(session);
    list.insert(list.end(),
                {"--header", "X-Requested-With: XMLHttpRequest", "--header", "progKey: " + session.key});
    return list;
}

// The URL must stay the last item, because download_event_file inserts its output option before
// it. An empty referer sends no such header.
RequestList download(const PortalSession& session, std::string_view referer, std::string url)
{
    RequestList list = with_cookies(session);
    if (!referer.empty())
        list.insert(list.end(), {"--referer", std::string(referer)});
    list.push_back(std::move(url));
    return list;
}

// For "12" and "7" gives "eventId=12&competitionId=7".
std::string ids(std::string_view event_id, std::string_view competition_id)
{
    return "eventId=" + quote_plus(event_id) + "&competitionId=" + quote_plus(competition_id);
}

} // namespace

RequestList competition_tree(const PortalSession& session, std::string_view event_id)
{
    RequestList list = xhr(session);
    // A form field makes this request a POST. The id goes in unescaped because run_curl passes the
    // fields through form_encode, unlike the ids placed in a URL.
    list.insert(list.end(), {"--data-urlencode", "eventId=" + std::string(event_id),
                             session.source.base_url + "Event/CompetitionTree"});
    return list;
}

RequestList event_info(const PortalSession& session, std::string_view event_id)
{
    RequestList list = xhr(session);
    list.push_back(session.source.base_url + "Event/EventInfo?eventId=" + quote_plus(event_id));
    return list;
}

RequestList competition_info(const PortalSession& session, std::string_view event_id,
                             std::string_view competition_id)
{
    RequestList list = xhr(session);
    list.push_back(session.source.base_url + "Event/CompetitionInfo?" + ids(event_id, competition_id));
    return list;
}

// The downloads carry the key in the query instead of a header, which is why send_portal_request
// masks it in its messages.
RequestList agenda_pdf(const PortalSession& session, std::string_view event_id)
{
    return download(session, {},
                    session.source.base_url + "Event/AgendaPdf?eventId=" + quote_plus(event_id) +
                        "&progKey=" + session.key);
}

RequestList entry_xls(const PortalSession& session, std::string_view event_id,
                      std::string_view competition_id, std::string_view referer)
{
    return download(session, referer,
                    session.source.base_url + "Event/EntryXls?" + ids(event_id, competition_id) +
                        "&progKey=" + session.key);
}

RequestList result_pdf(const PortalSession& session, std::string_view event_id,
                       std::string_view competition_id, std::string_view referer)
{
    return download(session, referer,
                    session.source.base_url + "Event/ResultPdf?" + ids(event_id, competition_id) +
                        "&rtype=&progKey=" + session.key);
}

// The path differs from that of result_pdf by a single "p", and there is no rtype parameter.
RequestList prize_pdf(const PortalSession& session, std::string_view event_id,
                      std::string_view competition_id, std::string_view referer)
{
    return download(session, referer,
                    session.source.base_url + "Event/ResultpPdf?" + ids(event_id, competition_id) +
                        "&progKey=" + session.key);
}

} // namespace requests

} // namespace vyx::portal
