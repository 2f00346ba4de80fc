/*
 * Folds, normalises, compares, escapes and cuts UTF-8 text, leaving Unicode rules to ICU. The
 * comparison forms build on each other: fold_text starts from collapse_spaces, and fold_identity
 * adds strip_accents, with a table as a short cut for Latin letters. ASCII input skips ICU in the
 * folding and normalising functions. The only lasting state is that table, built on first use. The
 * distance functions decode to code points first, so an accented letter counts as one character.
 */
#include "common/text.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vyx::common
{

namespace
{

enum class Form
{
    Nfkd,
    Nfd,
    Nfc,
};

// White space as Python's str.split() sees it: the Unicode White_Space property plus the
// information separators U+001C..U+001F.
bool is_space(UChar32 c)
{
    if (c < 0x80) {
        return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
    }
    return u_isUWhiteSpace(c) != 0;
}

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString to_unicode(std::string_view text)
{
    // ICU takes lengths as int32_t, so text must stay below 2^31 bytes. Ill-formed bytes come out
    // as U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU owns the instances it hands out, so the reference stays valid and must not be deleted. Nfc
// is served by the default branch.
const icu::Normalizer2& normalizer(Form mode)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* result = nullptr;
    switch (mode) {
    case Form::Nfkd:
        result = icu::Normalizer2::getNFKDInstance(status);
        break;
    case Form::Nfd:
        result = icu::Normalizer2::getNFDInstance(status);
        break;
    default:
        result = icu::Normalizer2::getNFCInstance(status);
        break;
    }
    if (U_FAILURE(status) || result == nullptr) {
        throw std::runtime_error(std::string("ICU normalizer unavailable: ") + u_errorName(status));
    }
    return *result;
}

std::string normalize(std::string_view text, Form mode)
{
    // ASCII text is the same in all three normal forms, so it can be returned without asking ICU.
    if (is_ascii(text)) {
        return std::string(text);
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    normalizer(mode).normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                                   nullptr, status);
    if (U_FAILURE(status)) {
        // Invalid UTF-8 reaches here; the UTF-16 route replaces bad bytes with U+FFFD.
        icu::UnicodeString normal;
        // ICU calls do nothing when they are handed a failed status, so it must be reset before
        // the second attempt. Whatever the sink has already written to out is dropped. If this
        // attempt fails too, the text comes back unchanged.
        status = U_ZERO_ERROR;
        normal = normalizer(mode).normalize(to_unicode(text), status);
        return U_FAILURE(status) ? std::string(text) : to_utf8(normal);
    }
    return out;
}

std::vector<UChar32> code_points(std::string_view text)
{
    std::vector<UChar32> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for an ill-formed sequence; it is kept as one U+FFFD so
        // that it still counts in the distances.
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

} // namespace

std::string collapse_spaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool pending_space = false;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && is_space(c)) {
            // White space is only noted here and written before the next visible character.
            // Leading white space is not noted because out is still empty, and trailing white
            // space is never written: "  a \t b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        // The source bytes are copied rather than re-encoded, so ill-formed sequences pass through
        // unchanged.
        out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string fold_text(std::string_view text)
{
    std::string collapsed = collapse_spaces(text);
    // The test looks at the collapsed text, so a no-break space between ASCII words has already
    // become a blank and the text still takes the short path.
    if (is_ascii(collapsed)) {
        // Full case folding of ASCII is plain lower-casing.
        for (char& c : collapsed) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return collapsed;
    }
    icu::UnicodeString unicode = to_unicode(collapsed);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return to_utf8(unicode);
}

std::string nfkd(std::string_view text)
{
    return normalize(text, Form::Nfkd);
}

std::string nfd(std::string_view text)
{
    return normalize(text, Form::Nfd);
}

std::string nfc(std::string_view text)
{
    return normalize(text, Form::Nfc);
}

std::string strip_accents(std::string_view text)
{
    // Decomposition splits "á" into "a" and a combining acute, which the loop then drops. Letters
    // without a decomposition, such as "ø", stay as they are.
    const std::string decomposed = nfkd(text);
    if (is_ascii(decomposed)) {
        return decomposed;
    }
    std::string out;
    out.reserve(decomposed.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(decomposed.data());
    const auto length = static_cast<int32_t>(decomposed.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // Combining marks are the characters with a non-zero canonical combining class.
        if (c >= 0 && u_getCombiningClass(c) != 0) {
            continue;
        }
        out.append(decomposed.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

namespace
{

// One past U+017F, the last character of Latin Extended-A; it is also the size of the fold table.
constexpr char32_t LATIN_FOLD_END = 0x180;

// Well-formed text of U+0000..U+017F only (ASCII, Latin-1, Latin Extended-A: Hungarian names).
bool is_latin_up_to_extended_a(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            continue;
        }
        // Lead bytes 0xC2 to 0xC5 with one continuation byte cover U+0080 to U+017F: 0xC5 0xBF
        // decodes to (5 << 6) | 0x3F = 0x17F. Leads 0xC0 and 0xC1 would be overlong forms. A lead
        // at the very end of the text has no second byte and fails.
        if (byte < 0xc2 || byte > 0xc5 || i + 1 == text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xc0) != 0x80) {
            return false;
        }
        ++i;
    }
    return true;
}

std::string full_fold_identity(std::string_view text)
{
    // The second collapse is needed because the compatibility decomposition can create blanks: "´"
    // becomes a blank and a combining acute, and the blank remains once the mark is gone.
    return collapse_spaces(strip_accents(fold_text(text)));
}

// Case folding and the compatibility decomposition act character by character, and this range holds
// no combining marks whose order could matter, so each character's fold can be looked up. White space
// stays a blank for the final collapse.
const std::vector<std::string>& latin_folds()
{
    // A function-local static is initialised once even when several threads call at the same time,
    // and is only read afterwards.
    static const std::vector<std::string> folds = [] {
        std::vector<std::string> out(LATIN_FOLD_END);
        for (char32_t code = 0; code < LATIN_FOLD_END; ++code) {
            std::string alone;
            append_utf8(alone, code);
            // fold_text would trim a lone white space character to nothing, which would join the
            // words on both sides of it. An entry can hold more than one letter: "ß" gives "ss".
            out[code] =
                is_space(static_cast<UChar32>(code)) ? std::string(" ") : strip_accents(fold_text(alone));
        }
        return out;
    }();
    return folds;
}

} // namespace

std::string fold_identity(std::string_view text)
{
    // Names are folded by the thousand when start lists meet entrant lists; the Latin range, where
    // nearly all of them are, goes by table instead of three normaliser passes.
    if (!is_latin_up_to_extended_a(text)) {
        return full_fold_identity(text);
    }
    const std::vector<std::string>& folds = latin_folds();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = static_cast<unsigned char>(text[i]);
        if (code >= 0x80) {
            // The check above has proved that a continuation byte follows, so reading ahead stays
            // inside the text. For "é", bytes 0xC3 0xA9, this gives (3 << 6) | 0x29 = 0xE9.
            code = ((code & 0x1fU) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3fU);
        }
        out += folds[code];
    }
    return collapse_spaces(out);
}

std::string to_lower(std::string_view text)
{
    icu::UnicodeString unicode = to_unicode(text);
    // The root locale keeps the result independent of the machine's default locale; Turkish rules,
    // for example, map "I" to a dotless "ı".
    unicode.toLower(icu::Locale::getRoot());
    return to_utf8(unicode);
}

std::string to_upper(std::string_view text)
{
    icu::UnicodeString unicode = to_unicode(text);
    unicode.toUpper(icu::Locale::getRoot());
    return to_utf8(unicode);
}

std::size_t edit_distance(std::string_view a, std::string_view b)
{
    const std::vector<UChar32> left = code_points(a);
    const std::vector<UChar32> right = code_points(b);
    if (left.empty()) {
        return right.size();
    }
    // One row is enough: before step i, row[j] is the distance from the first i - 1 characters of
    // left to the first j of right. The starting row is the cost of inserting j characters into an
    // empty text.
    std::vector<std::size_t> row(right.size() + 1);
    for (std::size_t j = 0; j <= right.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= left.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            // The old row[j] is saved before it is overwritten, because it is the diagonal
            // neighbour of the next column.
            const std::size_t above = row[j];
            const std::size_t cost = left[i - 1] == right[j - 1] ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[right.size()];
}

std::size_t osa_distance(std::string_view a, std::string_view b)
{
    const std::vector<UChar32> left = code_points(a);
    const std::vector<UChar32> right = code_points(b);
    const std::size_t width = right.size() + 1;
    // Three rows: the swap looks two rows back.
    std::vector<std::size_t> before(width);
    std::vector<std::size_t> previous(width);
    std::vector<std::size_t> current(width);
    for (std::size_t j = 0; j < width; ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= left.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j < width; ++j) {
            const std::size_t cost = left[i - 1] == right[j - 1] ? 0 : 1;
            std::size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap continues from the row two back and the column two back, at a cost of 1: "ab"
            // to "ba" costs 1 here and 2 in edit_distance. The tests on i and j come first, as
            // they keep the indices from going below zero.
            if (i > 1 && j > 1 && left[i - 1] == right[j - 2] && left[i - 2] == right[j - 1]) {
                best = std::min(best, before[j - 2] + 1);
            }
            current[j] = best;
        }
        // After both swaps, before holds row i - 1 and previous holds row i, while current gets
        // the oldest row's storage, which the next pass overwrites in full.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // The last finished row is in previous after the swaps. With an empty left text it is still
    // the starting row, so the result is the length of right.
    return previous[right.size()];
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Bytes from 0x80 up are left alone, so UTF-8 letters stay intact but keep their case.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

namespace
{

std::string escape_markup(std::string_view text, bool apostrophe)
{
    std::string out;
    out.reserve(text.size());
    // A single pass over the source means that the ampersand of an entity just written is not
    // escaped again.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            if (apostrophe)
                out += "&#x27;";
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string html_escape(std::string_view text)
{
    return escape_markup(text, true);
}

std::string xml_escape(std::string_view text)
{
    return escape_markup(text, false);
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    // The caller must pass an index below text.size(), as the lead byte is read without a check.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return 1;
    std::size_t need = 0;
    // The range the second byte must fall in rules out overlong forms, surrogates and > U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits in two
        // bytes. After 0xED one above 0x9F would give a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        // After 0xF0 a second byte below 0x90 would be an overlong form, and after 0xF4 one above
        // 0x8F would pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The count of bytes left includes the lead, so it must be greater than need. A three-byte
    // lead with two bytes left returns 0.
    if (text.size() - at <= need)
        return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view text)
{
    // The step is at least 1 for valid sequences, so the loop ends. Empty text is valid.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string trim(std::string_view text)
{
    const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

void append_utf8(std::string& out, char32_t code)
{
    // The replacement comes before the length is chosen, so that U+FFFD is written in its own
    // three bytes.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // Six bits go into each continuation byte and the rest into the lead: U+20AC gives 0xE2
        // 0x82 0xAC.
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string utf8_prefix(std::string_view text, std::size_t count)
{
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the code point before them.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut is made at the start of the character after the last one wanted, so that one
            // keeps its continuation bytes: "Éva" with count 1 gives the two bytes of "É". A count
            // of 0 gives empty text, and a text with fewer characters comes back whole.
            if (points == count)
                return std::string(text.substr(0, i));
            ++points;
        }
    }
    return std::string(text);
}

} // namespace vyx::common
