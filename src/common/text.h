#pragma once

#include <string>
#include <string_view>

namespace vyx::common
{

// Runs of Unicode white space become one blank; leading and trailing white space goes.
std::string collapse_spaces(std::string_view text);

// Comparison form "without regard to case": collapse_spaces, then ICU full case folding
// ("Straße" and "STRASSE" fold equal).
std::string fold_text(std::string_view text);

// Unicode normal forms.
std::string nfkd(std::string_view text);
std::string nfd(std::string_view text);
std::string nfc(std::string_view text);

// NFKD with every combining mark removed ("Kovács" -> "Kovacs").
std::string strip_accents(std::string_view text);

// The comparison form of people's, horses' and categories' names, where neither accents nor case
// nor spacing decide: fold_text, then strip_accents, then collapse_spaces ("  KOVÁCS  Éva" and
// "kovacs eva" fold alike).
std::string fold_identity(std::string_view text);

// Unicode-aware case mapping for display.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Levenshtein distance counted in code points.
std::size_t edit_distance(std::string_view a, std::string_view b);
// Optimal-string-alignment distance in code points: like edit_distance, but swapping two adjacent
// characters costs 1; no substring is edited twice.
std::size_t osa_distance(std::string_view a, std::string_view b);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// The length of the well-formed UTF-8 sequence that starts at text[at] (1 for ASCII), 0 where none does.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code);

// The first count code points of UTF-8 text (a cut never splits a character).
std::string utf8_prefix(std::string_view text, std::size_t count);

// The five HTML special characters as entities, for outside text placed in markup.
std::string html_escape(std::string_view text);
// The same but for the apostrophe, which XML text and double-quoted attributes carry as it is.
std::string xml_escape(std::string_view text);

// Plain ASCII helpers for protocol words and headers (not for people's text).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
std::string trim(std::string_view text);

} // namespace vyx::common
