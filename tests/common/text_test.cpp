/*
 * Fixes the exact output of the UTF-8 text helpers, from white space and case folding to normal
 * forms, edit distances, validation and escaping. The folding helpers build on each other:
 * fold_identity must equal folding the case, stripping accents and collapsing spaces, in that
 * order, and one test compares the two over a range of characters. Distances count code points,
 * not bytes. Malformed input must not make the helpers tested with it throw.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace vyx::common
{
namespace
{

// Shared by the tests whose helper maps one string to one string. The fields are C strings, so a
// case can't hold a NUL.
struct TextCase
{
    const char* input;
    const char* expected;
};

TEST(TextTest, CollapseSpacesJoinsUnicodeWhiteSpaceRuns)
{
    const TextCase cases[] = {
        {"  Kovács   Anna ", "Kovács Anna"},
        {"\tNagy\n\r Béla\v", "Nagy Béla"},
        {"a\u00a0\u2003b", "a b"},       // no-break space, em space
        {"x\u3000\u3000y\u2028", "x y"}, // ideographic space, line separator
        {"a\u200bb", "a\u200bb"},        // zero width space is not white space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(collapse_spaces(c.input), c.expected);
    }
}

TEST(TextTest, FoldTextUsesFullCaseFolding)
{
    const TextCase cases[] = {
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"  Kovács   Anna ", "kovács anna"},
        {"KOVÁCS ANNA", "kovács anna"},
        {"ŐSZI NAGYDÍJ", "őszi nagydíj"},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"}, // final sigma folds like any sigma
        {"\ufb01le", "file"},   // the ligature folds to two letters
        {"İ", "i\u0307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fold_text(c.input), c.expected);
    }
    EXPECT_EQ(fold_text("Straße"), fold_text("STRASSE"));
}

TEST(TextTest, NormalForms)
{
    EXPECT_EQ(nfkd("\ufb01"), "fi");
    EXPECT_EQ(nfd("\ufb01"), "\ufb01"); // compatibility ligature survives canonical decomposition
    EXPECT_EQ(nfd("á"), "a\u0301");
    EXPECT_EQ(nfkd("Ő"), "O\u030b");
    EXPECT_EQ(nfc("a\u0301"), "á");
    EXPECT_EQ(nfkd("x\u00b2"), "x2");
    EXPECT_EQ(nfkd("plain ascii"), "plain ascii");
}

TEST(TextTest, StripAccents)
{
    // Accents go by decomposing and dropping the marks, so the ligature also opens into "fi". Case
    // stays as it was.
    const TextCase cases[] = {
        {"Kovács", "Kovacs"},
        {"Őszi Nagydíj", "Oszi Nagydij"},
        {"ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP", "ARVIZTURO TUKORFUROGEP"},
        {"Igazolási szám", "Igazolasi szam"},
        {"\ufb01", "fi"},
        {"Straße", "Straße"}, // ß has no decomposition
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip_accents(c.input), c.expected);
    }
}

TEST(TextTest, FoldIdentityIgnoresAccentsCaseAndSpacing)
{
    const TextCase cases[] = {
        {"  KOVÁCS \t Éva ", "kovacs eva"},
        {"Őszi\u00a0Nagydíj", "oszi nagydij"},
        {"STRASSE", "strasse"},
        {"Straße", "strasse"}, // full case folding, so both spellings meet
        {"\ufb01", "fi"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fold_identity(c.input), c.expected);
    }
}

TEST(TextTest, FoldIdentityShortcutAgreesWithTheFullFold)
{
    // Every character the shortcut may take, alone, between letters and next to others of its kind.
    for (char32_t code = 1; code <= 0x17f; ++code) {
        std::string alone;
        append_utf8(alone, code);
        // The last text puts a no-break space beside U+00A8, whose compatibility decomposition is
        // a blank plus a combining mark, so stripping accents can itself create white space.
        for (const std::string& text :
             {alone, "Ab" + alone + "Cd", alone + " É", alone + alone + "\u0151\u00a0\u00a8"}) {
            SCOPED_TRACE(static_cast<unsigned>(code));
            // Collapsing has to come last, since the blanks that stripping leaves behind would
            // otherwise stay in the result.
            EXPECT_EQ(fold_identity(text), collapse_spaces(strip_accents(fold_text(text))));
        }
    }
}

TEST(TextTest, DisplayCaseMapping)
{
    EXPECT_EQ(to_lower("KOVÁCS ŐSZ"), "kovács ősz");
    EXPECT_EQ(to_upper("kovács ősz"), "KOVÁCS ŐSZ");
    // Upper-casing can lengthen the text, as one ß gives two letters, so it can't be done in place
    // character by character.
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    // Only A to Z change here; the accented capital is left alone while the plain B beside it is
    // lowered.
    EXPECT_EQ(ascii_lower("X-Kavro-Client ÁB"), "x-kavro-client Áb");
    EXPECT_EQ(trim(" \t value \r\n"), "value");
}

TEST(TextTest, EditDistanceCountsCodePoints)
{
    struct Case
    {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    // The pair "" and "ő" shows the unit: the letter takes two bytes in UTF-8 but costs one edit.
    const Case cases[] = {
        {"", "", 0},
        {"abc", "", 3},
        {"", "ő", 1},
        {"kitten", "sitting", 3},
        {"Kovács", "Kovacs", 1},
        {"őrző", "orzo", 2},
        {"flaw", "lawn", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance);
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance);
    }
}

TEST(TextTest, OsaDistanceCountsAnAdjacentSwapOnce)
{
    struct Case
    {
        const char* a;
        const char* b;
        std::size_t osa;
        std::size_t levenshtein;
    };
    // In "feladta" and "fealdta" the neighbours l and a trade places: one step for osa_distance,
    // but two substitutions for edit_distance.
    const Case cases[] = {
        {"", "", 0, 0},
        {"abc", "", 3, 3},
        {"feladta", "fealdta", 1, 2},
        {"ab", "ba", 1, 2},
        {"őá", "áő", 1, 2},
        {"kitten", "sitting", 3, 3},
        // No substring is edited twice: "ca" -> "ac" -> "abc" would be 2.
        {"ca", "abc", 3, 3},
        {"nemindult", "nemindlt", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(osa_distance(c.a, c.b), c.osa);
        EXPECT_EQ(osa_distance(c.b, c.a), c.osa);
        EXPECT_EQ(edit_distance(c.a, c.b), c.levenshtein);
    }
}

TEST(TextTest, InvalidUtf8DoesNotBreakHelpers)
{
    // Neither 0xFF nor 0xFE can occur in UTF-8. They must come through collapsing unchanged, while
    // the double blank added after them still shrinks to one.
    const std::string broken = "ab\xff\xfe c";
    EXPECT_EQ(collapse_spaces(broken + "  d"), broken + " d");
    EXPECT_NO_THROW(fold_text(broken));
    EXPECT_NO_THROW(nfkd(broken));
    EXPECT_EQ(edit_distance(broken, broken), 0u);
}

TEST(TextTest, ValidUtf8IsTheWellFormedEncodingOnly)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool valid;
    };
    // An encoding must be the shortest one: C0 AF would decode to the slash, yet is refused. The
    // upper limit is exact, as F4 8F BF BF is U+10FFFF and F4 90 80 80 would be one more.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii and accents", "Kovács Ő.txt", true},
        {"four bytes at the top", "\xF4\x8F\xBF\xBF", true},
        {"bytes that start nothing", "\xff\xfe.txt", false},
        {"a lone continuation byte", "a\x80", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"an overlong three-byte form", "\xE0\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short at the end", "ok\xC3", false},
        {"a sequence broken by ASCII", "\xE2\x82x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

// Every length of the encoding, and the code points that have none, which must never give malformed text.
TEST(TextTest, AppendUtf8WritesWellFormedTextOnly)
{
    // For two bytes, 0x151 splits into 00101 and 010001, giving C5 91. Surrogates and values past
    // 0x10FFFF are written as EF BF BD, the replacement character U+FFFD.
    const std::pair<char32_t, std::string> cases[] = {
        {U'A', "A"},
        {0xE1, "\xC3\xA1"},
        {0x151, "\xC5\x91"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F40E, "\xF0\x9F\x90\x8E"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& [code, bytes] : cases) {
        // Starting with text in the buffer shows that the helper appends and does not overwrite.
        std::string out = "x";
        append_utf8(out, code);
        EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<unsigned>(code);
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

// Both escape what would end text or an attribute; only HTML, whose attributes may be single-quoted, the
// apostrophe.
TEST(TextTest, MarkupEscapes)
{
    struct Case
    {
        const char* input;
        const char* html;
        const char* xml;
    };
    // Text that is already escaped is escaped again, "&amp;" giving "&amp;amp;", so callers must
    // escape exactly once.
    const Case cases[] = {
        {"Pferd & Reiter", "Pferd &amp; Reiter", "Pferd &amp; Reiter"},
        {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
        {"O'Brien", "O&#x27;Brien", "O'Brien"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"Fő utca 1.", "Fő utca 1.", "Fő utca 1."},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(html_escape(c.input), c.html);
        EXPECT_EQ(xml_escape(c.input), c.xml);
    }
}

} // namespace
} // namespace vyx::common
