#include "portal/html_text.h"

#include <unordered_map>

#include "common/text.h"

namespace vyx::portal
{

namespace
{

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

const std::unordered_map<std::string_view, char32_t>& named_references()
{
    static const std::unordered_map<std::string_view, char32_t> names = {
        {"amp", U'&'},     {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},    {"apos", U'\''},
        {"nbsp", 0xa0},    {"shy", 0xad},      {"copy", 0xa9},     {"reg", 0xae},     {"deg", 0xb0},
        {"middot", 0xb7},  {"laquo", 0xab},    {"raquo", 0xbb},    {"times", 0xd7},   {"euro", 0x20ac},
        {"ndash", 0x2013}, {"mdash", 0x2014},  {"hellip", 0x2026}, {"bull", 0x2022},  {"lsquo", 0x2018},
        {"rsquo", 0x2019}, {"ldquo", 0x201c},  {"rdquo", 0x201d},  {"bdquo", 0x201e}, {"sbquo", 0x201a},
        {"Aacute", 0xc1},  {"aacute", 0xe1},   {"Eacute", 0xc9},   {"eacute", 0xe9},  {"Iacute", 0xcd},
        {"iacute", 0xed},  {"Oacute", 0xd3},   {"oacute", 0xf3},   {"Ouml", 0xd6},    {"ouml", 0xf6},
        {"Uacute", 0xda},  {"uacute", 0xfa},   {"Uuml", 0xdc},     {"uuml", 0xfc},    {"Odblac", 0x150},
        {"odblac", 0x151}, {"Udblac", 0x170},  {"udblac", 0x171},  {"Auml", 0xc4},    {"auml", 0xe4},
        {"szlig", 0xdf},   {"Agrave", 0xc0},   {"agrave", 0xe0},   {"Egrave", 0xc8},  {"egrave", 0xe8},
        {"Acirc", 0xc2},   {"acirc", 0xe2},    {"Ecirc", 0xca},    {"ecirc", 0xea},   {"Ccedil", 0xc7},
        {"ccedil", 0xe7},  {"Scaron", 0x160},  {"scaron", 0x161},  {"Zcaron", 0x17d}, {"zcaron", 0x17e},
        {"Ccaron", 0x10c}, {"ccaron", 0x10d},  {"Ntilde", 0xd1},   {"ntilde", 0xf1},  {"ensp", 0x2002},
        {"emsp", 0x2003},  {"thinsp", 0x2009}, {"zwnj", 0x200c},   {"zwj", 0x200d},
    };
    return names;
}

} // namespace

std::string decode_character_references(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            const auto next = text.find('&', i);
            const auto end = next == std::string_view::npos ? text.size() : next;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        const auto semicolon = text.find(';', i + 1);
        if (semicolon == std::string_view::npos || semicolon - i > 33) {
            out += '&';
            ++i;
            continue;
        }
        const std::string_view name = text.substr(i + 1, semicolon - i - 1);
        std::optional<char32_t> decoded;
        if (name.size() > 1 && name.front() == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr(hex ? 2 : 1);
            char32_t value = 0;
            bool valid = !digits.empty() && digits.size() <= 8;
            for (const char c : digits) {
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0) {
                    valid = false;
                    break;
                }
                value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            }
            if (valid && value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff))
                decoded = value;
        } else if (const auto found = named_references().find(name); found != named_references().end()) {
            decoded = found->second;
        }
        if (!decoded) {
            out += '&';
            ++i;
            continue;
        }
        append_utf8(out, *decoded);
        i = semicolon + 1;
    }
    return out;
}

std::string tags_to_blanks(std::string_view html)
{
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<') {
            const auto close = html.find('>', i + 1);
            if (close != std::string_view::npos) {
                out += ' ';
                i = close + 1;
                continue;
            }
        }
        out += html[i++];
    }
    return out;
}

std::string folded_text(std::string_view html)
{
    return common::fold_text(common::strip_accents(tags_to_blanks(decode_character_references(html))));
}

} // namespace vyx::portal
