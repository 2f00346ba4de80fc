/*
 * Copies a text from left to right and puts a fixed mask where the value of a secret key stood. At
 * each position the scan looks for a quoted or bare key, then for a separator, and only then asks
 * whether the name is secret. The shape of the value (quoted, quoted with backslashes, rest of a
 * line, or bare) decides where hiding stops. Everything outside the values is copied as it was,
 * and every turn of the loop moves forward, so the scan ends.
 */
#include "common/redact.h"

#include <array>

namespace vyx::common
{

namespace
{

bool is_key_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_inline_space(char c)
{
    return c == ' ' || c == '\t';
}

// End of an unquoted value in key=value and JSON forms.
bool ends_bare_value(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ';' || c == ',' || c == '"' ||
           c == '\'' || c == ')' || c == '}' || c == ']' || c == '>';
}

} // namespace

bool is_secret_key(std::string_view key)
{
    std::string name;
    name.reserve(key.size());
    for (const char c : key) {
        // Header names write the words with hyphens: X-Api-Key is api_key.
        if (c == '-') {
            name.push_back('_');
        } else if (c >= 'A' && c <= 'Z') {
            name.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            name.push_back(c);
        }
    }
    static constexpr std::array<std::string_view, 5> WORDS = {"token", "authorization", "password", "secret",
                                                              "cookie"};
    for (const std::string_view word : WORDS) {
        if (name == word) {
            return true;
        }
    }
    static constexpr std::array<std::string_view, 7> SUFFIXES = {
        "_key", "_token", "_password", "_secret", "_authorization", "_cookie", "_passwd"};
    for (const std::string_view suffix : SUFFIXES) {
        // The underscore belongs to the suffix, so "signing_key" matches and "monkey" does not.
        if (ends_with(name, suffix)) {
            return true;
        }
    }
    return false;
}

std::string redact(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        std::size_t key_begin = i;
        std::size_t key_end = i;
        std::size_t after_key = i;
        bool quoted_key = false;
        if (c == '"' || c == '\'') {
            const std::size_t close = text.find(c, i + 1);
            // A quote with no partner on its own line, such as an apostrophe, is plain text;
            // pairing it across lines would swallow keys in between.
            if (close == std::string_view::npos ||
                text.substr(i + 1, close - i - 1).find('\n') != std::string_view::npos) {
                out.push_back(c);
                ++i;
                continue;
            }
            key_begin = i + 1;
            // A key of JSON written inside a JSON string: \"token\": \"...\"
            key_end = close > key_begin && text[close - 1] == '\\' ? close - 1 : close;
            after_key = close + 1;
            // A bare key is taken only from its first character, so the whole word is judged and
            // not its tail.
            quoted_key = true;
        } else if (is_key_char(c) && (i == 0 || !is_key_char(text[i - 1]))) {
            key_end = i;
            while (key_end < n && is_key_char(text[key_end])) {
                ++key_end;
            }
            after_key = key_end;
        } else {
            out.push_back(c);
            ++i;
            continue;
        }

        const std::string_view key = text.substr(key_begin, key_end - key_begin);
        std::size_t j = after_key;
        while (j < n && is_inline_space(text[j])) {
            ++j;
        }
        const bool has_separator = j < n && (text[j] == '=' || text[j] == ':');
        if (!has_separator || !is_secret_key(key)) {
            // Not a secret pair: copy the key (or just the opening quote) and go on.
            const std::size_t stop = quoted_key ? i + 1 : key_end;
            out.append(text.substr(i, stop - i));
            i = stop;
            continue;
        }
        const char separator = text[j];
        ++j;
        while (j < n && is_inline_space(text[j])) {
            ++j;
        }
        // Key, separator and blanks around it go out unchanged; from here j marks the start of the
        // value.
        out.append(text.substr(i, j - i));
        if (j < n && (text[j] == '"' || text[j] == '\'')) {
            // Quoted value: up to the closing quote, skipping escaped characters.
            const char quote = text[j];
            std::size_t k = j + 1;
            while (k < n && text[k] != quote && text[k] != '\n') {
                // An escaped quote does not end the value. The step of two is taken only when a
                // character follows the backslash, so k never passes n.
                k += text[k] == '\\' && k + 1 < n ? 2 : 1;
            }
            out.push_back(quote);
            out.append(REDACTED);
            // A value cut off by a line end or the end of the text gets no closing quote, as it
            // had none.
            if (k < n && text[k] == quote) {
                out.push_back(quote);
                ++k;
            }
            i = k;
            continue;
        }
        // The value of JSON held inside a JSON string, delimited by a backslash and a quote. The
        // scan resumes on the closing pair, which the main loop then copies; without one, the rest
        // of the text is hidden.
        if (j + 1 < n && text[j] == '\\' && (text[j + 1] == '"' || text[j + 1] == '\'')) {
            const std::string_view quote = text.substr(j, 2);
            std::size_t k = text.find(quote, j + 2);
            k = k == std::string_view::npos ? n : k;
            out.append(quote);
            out.append(REDACTED);
            i = k;
            continue;
        }
        std::size_t k = j;
        // A header value may contain blanks, so "Authorization: Bearer abc" loses everything after
        // the colon. A quoted key is JSON, where other members may follow on the same line.
        if (separator == ':' && !quoted_key) {
            // Header form: the value runs to the end of the line.
            while (k < n && text[k] != '\r' && text[k] != '\n') {
                ++k;
            }
        } else {
            // Stops at the first delimiter, so "token=abc&page=2" becomes "token=***&page=2".
            while (k < n && !ends_bare_value(text[k])) {
                ++k;
            }
        }
        // An empty value gets no mask, so "token=" stays as it is.
        if (k > j) {
            out.append(REDACTED);
        }
        i = k;
    }
    return out;
}

} // namespace vyx::common
