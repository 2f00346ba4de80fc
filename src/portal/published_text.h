#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace vyx::portal
{

// What both readers of a published result list's one-line text use: the list is searched as UTF-16,
// so every position here is a UTF-16 offset.

icu::UnicodeString to_utf16(std::string_view text);
std::string to_utf8(const icu::UnicodeString& text);
// text[start, end) with both ends clamped into the text.
icu::UnicodeString slice(const icu::UnicodeString& text, int start, int end);

// A compiled ICU pattern; case-insensitive unless asked, since the lists mix "KIZÁRVA" and "Kizárva".
class TextPattern
{
public:
    explicit TextPattern(const icu::UnicodeString& pattern, bool ignore_case = true);

    struct Match
    {
        int start = -1, end = -1;
        std::vector<icu::UnicodeString> groups;
        std::vector<std::pair<int, int>> spans;
        explicit operator bool() const { return start >= 0; }
    };
    // The first match at or after from, or an empty match.
    Match search(const icu::UnicodeString& text, int from = 0) const;
    // Every match, left to right, none overlapping.
    std::vector<Match> all(const icu::UnicodeString& text) const;

private:
    std::shared_ptr<icu::RegexPattern> m_pattern;
};

// A published number ("12,34" or "12.34"); nothing for any other token.
std::optional<double> published_decimal(std::string_view token);

// The known category the list names last for the row whose horse marker ends at horse_end: searched
// up to the row's first decimal or status word, within end and 350 characters of horse_pos, folded.
// Nothing when it names none.
std::optional<std::string> named_category(const icu::UnicodeString& text, int horse_pos, int horse_end,
                                          int end, const std::vector<std::string>& known);

} // namespace vyx::portal
