/*
 * Text helpers for searching published lists: conversion between UTF-8 and UTF-16, clamped
 * slicing, a wrapper around ICU patterns, and parsing of decimals and category names. Text is
 * converted once and then searched by UTF-16 offsets, and pieces go back to UTF-8 for number
 * parsing and category comparison. A search that finds nothing gives an empty result, not an
 * error; only a pattern that does not compile throws.
 */
#include "portal/published_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/text.h"

namespace vyx::portal
{

using icu::UnicodeString;

// ICU turns malformed UTF-8 into U+FFFD, so patterns may have to allow for that character.
UnicodeString to_utf16(std::string_view text)
{
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

UnicodeString slice(const UnicodeString& text, int start, int end)
{
    start = std::clamp(start, 0, text.length());
    // Clamping against start makes a reversed range empty. Callers can therefore pass offsets such
    // as license_pos - 300 without checking for the start of the text.
    end = std::clamp(end, start, text.length());
    return UnicodeString(text, start, end - start);
}

TextPattern::TextPattern(const UnicodeString& pattern, bool ignore_case)
{
    UErrorCode status = U_ZERO_ERROR;
    m_pattern.reset(icu::RegexPattern::compile(pattern, ignore_case ? UREGEX_CASE_INSENSITIVE : 0, status));
    // Patterns are fixed in the code, so a failure here is a programming error and not bad input.
    if (U_FAILURE(status))
        throw std::logic_error("bad pattern");
}

// The matcher is local to the call and the matched text is copied out, so the Match does not
// depend on it.
TextPattern::Match TextPattern::search(const UnicodeString& text, int from) const
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(text, status));
    Match match;
    if (U_FAILURE(status) || from > text.length() || !matcher->find(from, status) || U_FAILURE(status))
        return match;
    match.start = matcher->start(status);
    match.end = matcher->end(status);
    // Group 0 is the whole match. A group that took no part has an empty string and a span of -1,
    // -1.
    for (int group = 0; group <= matcher->groupCount(); ++group) {
        match.groups.push_back(matcher->group(group, status));
        match.spans.emplace_back(matcher->start(group, status), matcher->end(group, status));
    }
    return match;
}

std::vector<TextPattern::Match> TextPattern::all(const UnicodeString& text) const
{
    std::vector<Match> out;
    // Going at least one unit past the start keeps an empty match from repeating forever. The
    // offsets stay readable after the move below, because moving an int copies it.
    for (Match match = search(text); match; match = search(text, std::max(match.end, match.start + 1)))
        out.push_back(std::move(match));
    return out;
}

std::optional<double> published_decimal(std::string_view token)
{
    std::string text(token);
    std::replace(text.begin(), text.end(), ',', '.');
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole token must be consumed: "1.234,5" becomes "1.234.5", parsing stops at the second
    // point, and the token is rejected. The finite check drops "inf" and "nan", which from_chars
    // accepts.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::string> named_category(const UnicodeString& text, int horse_pos, int horse_end, int end,
                                          const std::vector<std::string>& known)
{
    UnicodeString segment = slice(text, horse_end, std::min(end, horse_pos + 350));
    static const TextPattern cut(
        u"\\d+[,.]\\d+|Kiz[a\u00e1]rva|Feladta|Versenye\\s*n\\s+k[i\u00ed]v[u\u00fc]l");
    if (const auto match = cut.search(segment))
        segment = slice(segment, 0, match.start);
    const std::string folded = common::fold_text(to_utf8(segment));
    std::optional<std::string> best;
    std::string best_folded;
    long long best_pos = -1;
    for (const std::string& category : known) {
        const std::string needle = common::fold_text(category);
        // An empty name would be found at the very end of the text and beat every real category.
        if (needle.empty())
            continue;
        const auto at = folded.rfind(needle);
        if (at == std::string::npos)
            continue;
        // A byte offset into the folded text, used only to compare candidates. If "Nyitott" and
        // "Nyitott A" both start here, the longer one is chosen.
        const auto pos = static_cast<long long>(at);
        // The last named wins; at one place the longer name, then the later in byte order.
        const bool better =
            pos > best_pos ||
            (pos == best_pos && (needle.size() > best_folded.size() ||
                                 (needle.size() == best_folded.size() && needle > best_folded)));
        if (better) {
            best_pos = pos;
            best = category;
            best_folded = needle;
        }
    }
    return best;
}

} // namespace vyx::portal
