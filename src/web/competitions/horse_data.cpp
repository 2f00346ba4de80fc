/*
 * Fetches a horse's page from the official portal and turns its HTML into a map of text values.
 * official_horse_contacts is the entry point: it checks the number, consults a process-wide cache
 * and only then lets read_horse_page make two requests, the first for a session key and the second
 * for the page. Each value is found by a regex built from its visible label, and the text after it
 * is stripped of tags, decoded and collapsed. Network and parsing exceptions end in
 * official_horse_contacts, which answers with an empty map instead.
 */
#include "web/competitions/horse_data.h"

#include <chrono>
#include <regex>

#include <cctype>
#include <cstdio>

#include "common/text.h"
#include "http/client.h"
#include "web/competitions/lru_cache.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

constexpr std::chrono::milliseconds HORSE_PAGE_TIMEOUT{4000};

// Names are case-sensitive, since "aacute" and "Aacute" are different letters. A name absent from
// this table stays undecoded in the text.
const std::map<std::string, char32_t>& named_entities()
{
    static const std::map<std::string, char32_t> names = {
        {"amp", U'&'},     {"lt", U'<'},      {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},
        {"nbsp", 0xA0},    {"ndash", 0x2013}, {"mdash", 0x2014}, {"aacute", 0xE1},  {"Aacute", 0xC1},
        {"eacute", 0xE9},  {"Eacute", 0xC9},  {"iacute", 0xED},  {"Iacute", 0xCD},  {"oacute", 0xF3},
        {"Oacute", 0xD3},  {"ouml", 0xF6},    {"Ouml", 0xD6},    {"odblac", 0x151}, {"Odblac", 0x150},
        {"uacute", 0xFA},  {"Uacute", 0xDA},  {"uuml", 0xFC},    {"Uuml", 0xDC},    {"udblac", 0x171},
        {"Udblac", 0x170}, {"auml", 0xE4},    {"Auml", 0xC4},    {"szlig", 0xDF},   {"copy", 0xA9},
        {"reg", 0xAE},     {"deg", 0xB0},     {"times", 0xD7},   {"hellip", 0x2026}};
    return names;
}

// The code point of a one-character UTF-8 text (0 when it is not one).
char32_t code_point(std::string_view c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
    if (c.size() == 1)
        return byte(0);
    if (c.size() == 2)
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    if (c.size() == 3)
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (c.size() == 4)
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    return 0;
}

// A regex fragment matching one accented letter of a label: its lower or upper form, written out
// or as a decimal or hexadecimal character reference.
std::string label_char_pattern(const std::string& letter)
{
    std::string out = "(?:";
    // Both cases are spelled out because the regex works on single bytes, where its icase flag
    // cannot pair the multi-byte forms of "á" and "Á". For "á" the alternatives are the letter
    // itself, 225 or hex E1, then "Á", 193 or hex C1.
    const auto lower = common::to_lower(letter), upper = common::to_upper(letter);
    bool first = true;
    for (const auto& form : {lower, upper}) {
        // A letter without a separate upper form would only repeat the same alternatives.
        if (!first && form == lower)
            continue;
        if (!first)
            out += '|';
        first = false;
        const auto code = code_point(form);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
        out += form + "|&#0*" + std::to_string(code) + ";|&#[xX]0*" + hex + ";";
    }
    return out + ")";
}

std::string label_pattern(std::string_view label)
{
    static const std::string SPECIAL = R"(\^$.|?*+()[]{}/)";
    std::string out;
    bool in_space = false;
    for (std::size_t i = 0; i < label.size();) {
        const auto lead = static_cast<unsigned char>(label[i]);
        // The lead byte gives the character's length, which keeps a multi-byte letter in one piece
        // for label_char_pattern.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string letter(label.substr(i, length));
        i += length;
        if (length == 1 && std::isspace(lead)) {
            // White space next to a "/" is optional already.
            in_space = !out.ends_with(R"(\s*/\s*)");
            continue;
        }
        if (letter == "/") {
            out += R"(\s*/\s*)";
            in_space = false;
            continue;
        }
        if (in_space)
            out += R"(\s+)";
        in_space = false;
        if (length == 1) {
            if (SPECIAL.find(letter[0]) != std::string::npos)
                out += '\\';
            out += letter;
        } else {
            out += label_char_pattern(letter);
        }
    }
    return out;
}

std::string cleaned_value(std::string_view html)
{
    static const std::regex TAG("<[^>]*>");
    // Tags go before entities are decoded; in the other order, text such as "&lt;5 cm&gt;" would
    // turn into a tag and vanish. The blank put in place of a tag keeps "a<br>b" from becoming
    // "ab".
    const std::string untagged = std::regex_replace(std::string(html), TAG, " ");
    auto decoded = decode_html_entities(untagged);
    // A decoded no-break space is white space here too.
    for (std::size_t at = decoded.find("\xC2\xA0"); at != std::string::npos;
         at = decoded.find("\xC2\xA0", at))
        decoded.replace(at, 2, " ");
    return common::collapse_spaces(decoded);
}

// Returns the cleaned text between the first match of the opening pattern and the next closing
// tag, or up to the end of the page when that tag is absent.
std::string value_after(std::string_view page, const std::string& opening, const char* closing)
{
    const std::regex pattern(opening, std::regex::icase);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(page.begin(), page.end(), match, pattern))
        return {};
    const auto start = static_cast<std::size_t>(match.position(0) + match.length(0));
    // The search for the closing tag ignores case by using a lowered copy, so closing must be
    // given in lower case. Only ASCII letters change, which keeps offsets in the copy valid for
    // the original page.
    std::string lower(page.substr(start));
    lower = common::ascii_lower(lower);
    const auto end = lower.find(closing);
    return cleaned_value(page.substr(start, end == std::string::npos ? std::string_view::npos : end));
}

using HorseCache = LruCache<std::string, OfficialHorseData>;

HorseCache& horse_cache()
{
    static HorseCache cache(2048);
    return cache;
}

OfficialHorseData read_horse_page(const OfficialPortal& portal, const std::string& number)
{
    http::ClientOptions options;
    options.cookie_jar = true;
    options.ca_file = portal.ca_file;
    options.user_agent = "Mozilla/5.0";
    options.connect_timeout = HORSE_PAGE_TIMEOUT;
    options.total_timeout = HORSE_PAGE_TIMEOUT;
    // One client serves both requests, so cookies set by the start page are sent along with the
    // horse page request.
    http::HttpClient client(options);
    const auto start = client.get(portal.base_url);
    const auto key = find_portal_session_key(start.body);
    // Without a session key the second request is not made.
    if (!key)
        return {};
    http::Headers headers;
    headers.set("progKey", *key);
    headers.set("X-Requested-With", "XMLHttpRequest");
    headers.set("Referer", portal.base_url);
    // The path is appended directly, so base_url has to end with a "/".
    const auto answer =
        client.get(portal.base_url + "Competitors/HorseModal?" + form_encode({{"id", number}}), headers);
    const auto page = decode_portal_text(answer.body);
    // These keys must stay the same as those in official_horse_keys.
    return {{"official_id", horse_contact_value(page, "Azonosító")},
            {"chip", horse_contact_value(page, "Chip")},
            {"birth_year", horse_contact_value(page, "Születési év")},
            {"size", horse_contact_value(page, "Méret")},
            {"color_sex", horse_contact_value(page, "Szin / Nem")},
            {"sire", horse_pedigree_value(page, "Apa")},
            {"dam", horse_pedigree_value(page, "Anya")},
            {"damsire", horse_pedigree_value(page, "Nagyapa")},
            {"breeder", horse_contact_value(page, "Tenyésztő")},
            {"owner", horse_contact_value(page, "Tulajdonos")}};
}

} // namespace

const std::vector<std::string>& official_horse_keys()
{
    // The map itself sorts by key, so the display order has to come from this list.
    static const std::vector<std::string> keys = {"official_id", "chip", "birth_year", "size",    "color_sex",
                                                  "sire",        "dam",  "damsire",    "breeder", "owner"};
    return keys;
}

// Decodes in a single pass and never rereads its own output: "&amp;lt;" becomes "&lt;", not "<".
// Anything not recognised is kept as written, because only the "&" is copied and the loop goes on
// with the next character.
std::string decode_html_entities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const auto end = text.find(';', i + 1);
        // The distance limit keeps a plain "&" from pairing with a semicolon much further on in
        // the text.
        if (end == std::string_view::npos || end - i > 12) {
            out += '&';
            continue;
        }
        const std::string name(text.substr(i + 1, end - i - 1));
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits = name.substr(hex ? 2 : 1);
            // Checking the digits first matters because std::stoul would accept a sign or leading
            // blanks and stop quietly at the first wrong character.
            if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                       std::string::npos) {
                {
                    const auto code = static_cast<char32_t>(std::stoul(digits, nullptr, hex ? 16 : 10));
                    // Code 0 becomes the replacement character, so no NUL byte enters the text.
                    common::append_utf8(out, code == 0 ? char32_t{0xFFFD} : code);
                }
                i = end;
                continue;
            }
        } else if (const auto found = named_entities().find(name); found != named_entities().end()) {
            common::append_utf8(out, found->second);
            i = end;
            continue;
        }
        out += '&';
    }
    return out;
}

std::string horse_contact_value(std::string_view page, std::string_view label)
{
    // The label must fill the whole span, so "Chip" does not match a longer label that contains
    // it. The value starts right after that span.
    return value_after(page, "<span\\b[^>]*>\\s*" + label_pattern(label) + "\\s*</span\\s*>", "</li");
}

std::string horse_pedigree_value(std::string_view page, std::string_view label)
{
    // The pattern runs through the opening tag of the next cell, so the value begins with that
    // cell's content. Matching the whole label cell keeps "Apa" from being found inside "Nagyapa".
    return value_after(
        page, "<td\\b[^>]*>\\s*" + label_pattern(label) + "\\s*:?\\s*</td\\s*>\\s*<td\\b[^>]*>", "</td");
}

OfficialHorseData official_horse_contacts(const OfficialPortal& portal, const std::string& horse_number)
{
    static const std::regex ALLOWED("^[A-Za-z0-9-]{1,24}$");
    // Trimming comes before the check and the lookup, so " 123 " and "123" share one cache entry.
    const auto number = common::trim(horse_number);
    if (!std::regex_match(number, ALLOWED))
        return {};
    if (auto cached = horse_cache().get(number))
        return *cached;
    OfficialHorseData data;
    try {
        data = read_horse_page(portal, number);
    } catch (const std::exception&) {
        data = {};
    }
    // Failed reads are stored too, as an empty map, so the number is not requested again while its
    // entry stays cached. The number alone is the key; the portal plays no part in it.
    horse_cache().put(number, data);
    return data;
}

} // namespace vyx::web
