/*
 * Holds the shared groundwork for reading the official portal: addresses taken from the settings,
 * HTTP sessions, and helpers for text, PDF and form data. The settings are normalised once into a
 * value that the other functions receive, so they can append paths or queries without checking
 * slashes again. PDF bytes go through the limited reader, and names are compared through folded
 * keys.
 */
#include "web/official/official_portal.h"

#include <cctype>
#include <regex>

#include <unicode/unistr.h>

#include "common/text.h"
#include "pdf/pdf_text.h"

namespace vyx::web
{
namespace
{

// Result and prize lists run long; past this many pages the text is not needed.
constexpr std::size_t MAX_LIST_PAGES = 500;

// An empty setting stays empty instead of becoming "/".
std::string with_closing_slash(std::string url)
{
    url = common::trim(url);
    if (!url.empty() && url.back() != '/')
        url += '/';
    return url;
}

} // namespace

OfficialPortal official_portal(const Settings& settings)
{
    return OfficialPortal{
        .base_url = with_closing_slash(settings.official_base_url),
        .youth_base_url = with_closing_slash(settings.youth_portal_base_url),
        .charges_url = common::trim(settings.official_charges_url),
        .ca_file = settings.tls_ca_file,
        .pdf = pdf_reading(settings),
    };
}

// Cuts in a fixed order: scheme, then path, then user part, then port. "user@Host:8443/a" gives
// "host". The path has to go before the search for "@", or an "@" inside the path would be taken
// for the end of a user part.
std::string portal_host(const OfficialPortal& portal)
{
    std::string_view url = portal.base_url;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto user = url.rfind('@'); user != std::string_view::npos)
        url.remove_prefix(user + 1);
    // A bracketed IPv6 address contains colons itself, so cutting at the first one would destroy
    // it.
    if (!url.empty() && url.front() != '[')
        url = url.substr(0, url.find(':'));
    const std::string host = common::ascii_lower(url);
    return host.empty() ? std::string("hivatalos portál") : host;
}

std::unique_ptr<http::HttpClient> new_portal_session(const OfficialPortal& portal)
{
    http::ClientOptions options;
    options.cookie_jar = true;
    options.ca_file = portal.ca_file;
    options.user_agent = "Mozilla/5.0";
    return std::make_unique<http::HttpClient>(options);
}

std::optional<std::string> find_portal_session_key(std::string_view page)
{
    // The custom raw-string delimiter is needed because the pattern itself contains a bracket
    // followed by a quote. The first two arguments may be anything without a comma or closing
    // bracket.
    static const std::regex KEY(R"~(topsoft\.initialize\(([^,)]*),([^,)]*),\s*"([0-9A-F]+)")~");
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(page.begin(), page.end(), match, KEY))
        return match[3].str();
    return std::nullopt;
}

bool has_signature(std::string_view body, std::string_view signature)
{
    // substr shortens the range for a short body, so a body smaller than the signature compares
    // unequal and does not throw.
    return body.substr(0, signature.size()) == signature;
}

std::string pdf_bytes_text(const PdfReading& reading, std::string_view bytes)
{
    const auto pages = untrusted_pdf_pages(reading, bytes, MAX_LIST_PAGES);
    if (!pages)
        throw std::runtime_error("A PDF nem olvasható.");
    return pdf::join_pdf_pages(*pages);
}

std::optional<std::vector<std::string>> pdf_first_page_texts(const PdfReading& reading,
                                                             std::string_view bytes, std::size_t max_pages)
{
    return untrusted_pdf_pages(reading, bytes, max_pages);
}

std::string name_key(std::string_view value)
{
    return common::fold_text(common::strip_accents(value));
}

std::string dotless_name_key(std::string_view value)
{
    // Dots go before the folding, so that the blanks they leave are collapsed with the others: "a.
    // b" ends as "a b".
    std::string text(value);
    for (char& c : text)
        if (c == '.')
            c = ' ';
    return name_key(text);
}

} // namespace vyx::web

namespace vyx::web
{

std::string decode_portal_text(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    // The trip through UTF-16 is what replaces malformed bytes.
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    static const char* HEX = "0123456789ABCDEF";
    auto encode = [](std::string_view text) {
        std::string out;
        // The bytes must be unsigned: isalnum is undefined for negative values, and the shifts
        // below index the digit table. "a b&c" gives "a+b%26c", and "á" gives "%C3%A1".
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                out += static_cast<char>(c);
            else if (c == ' ')
                out += '+';
            else {
                out += '%';
                out += HEX[c >> 4];
                out += HEX[c & 15];
            }
        }
        return out;
    };
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty())
            body += '&';
        body += encode(name) + "=" + encode(value);
    }
    return body;
}

} // namespace vyx::web
