/*
 * Turns free text into names usable as path parts and checks ids that become path parts. The
 * checks come in pairs: a predicate that answers yes or no, and a require function that throws
 * UserError on a no. The name makers share one pattern: replace unwanted bytes, trim the ends,
 * then fall back to another name when nothing is left.
 */
#include "common/safe_names.h"

#include "common/errors.h"
#include "common/text.h"

namespace vyx::common
{

namespace
{

bool is_ascii_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool is_forbidden_file_char(char c)
{
    // char may be signed, so bytes of UTF-8 letters would be negative and count as below 0x20; the
    // cast keeps them out of the control range.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' ||
           c == '\\' || c == '|' || c == '?' || c == '*';
}

std::string strip_chars(std::string_view text, std::string_view leading, std::string_view trailing)
{
    const std::size_t begin = text.find_first_not_of(leading);
    if (begin == std::string_view::npos) {
        return {};
    }
    text.remove_prefix(begin);
    const std::size_t end = text.find_last_not_of(trailing);
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

} // namespace

bool is_digits_id(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool is_single_component(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The length of 4 is given so that the NUL at the end belongs to the set; without it the view
    // would stop before the NUL.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

void require_digits_id(std::string_view text, const std::string& message)
{
    if (!is_digits_id(text)) {
        throw UserError(message);
    }
}

void require_single_component(std::string_view name, const std::string& message)
{
    if (!is_single_component(name)) {
        throw UserError(message);
    }
}

std::string safe_file_name(std::string_view text, std::string_view fallback)
{
    std::string replaced(text);
    for (char& c : replaced) {
        if (is_forbidden_file_char(c)) {
            c = '_';
        }
    }
    std::string out = strip_chars(replaced, " .", " .");
    if (out.empty()) {
        return std::string(fallback);
    }
    return out;
}

std::string safe_competition_filename(std::string_view value)
{
    std::string_view head = value.substr(0, value.find('|'));
    std::string replaced(head);
    for (char& c : replaced) {
        if (is_forbidden_file_char(c) && c != 0x7F) {
            c = '_';
        }
    }
    // A tab is already "_" here, as it is a control character, so only blanks and non-ASCII white
    // space are left to collapse.
    std::string out = collapse_spaces(replaced);
    const std::size_t end = out.find_last_not_of(". ");
    out = end == std::string::npos ? std::string() : out.substr(0, end + 1);
    return out.empty() ? std::string("versenyszam") : out;
}

std::string safe_ascii_name(std::string_view text, std::string_view fallback, std::string_view strip)
{
    std::string replaced;
    replaced.reserve(text.size());
    bool in_run = false;
    // The loop sees bytes, and in_run makes one hyphen of an accented letter's bytes and its
    // unwanted neighbours: "Kovács Éva.pdf" gives "Kov-cs-va.pdf". A hyphen in the text itself
    // ends a run, so "a -b" gives "a--b".
    for (const char c : text) {
        if (is_ascii_name_char(c)) {
            replaced.push_back(c);
            in_run = false;
        } else if (!in_run) {
            replaced.push_back('-');
            in_run = true;
        }
    }
    std::string out = strip_chars(replaced, strip, strip);
    return out.empty() ? std::string(fallback) : out;
}

} // namespace vyx::common
