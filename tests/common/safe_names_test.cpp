/*
 * Pins the rules for text that ends up as an id or a file name. The is_ checks only answer yes or
 * no, while their require_ partners throw UserError with the caller's own message. The name makers
 * instead repair their input and use a fallback when nothing usable is left.
 */
#include "common/safe_names.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace vyx::common
{
namespace
{

TEST(SafeNamesTest, DigitsIds)
{
    for (const char* good : {"0", "12", "0042", "9876543210123"}) {
        EXPECT_TRUE(is_digits_id(good)) << good;
    }
    // Only ASCII digits count. The last two entries are Arabic-Indic and fullwidth digits, which a
    // Unicode-aware digit test would accept.
    for (const char* bad : {"", " 12", "12 ", "-1", "1.5", "12a", "../1", "١٢", "１２"}) {
        EXPECT_FALSE(is_digits_id(bad)) << bad;
    }
    EXPECT_NO_THROW(require_digits_id("15", "Érvénytelen azonosító."));
    try {
        require_digits_id("1/2", "Érvénytelen azonosító.");
        FAIL() << "no error";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "Érvénytelen azonosító.");
    }
}

TEST(SafeNamesTest, SingleComponents)
{
    for (const char* good : {"a.json", "eredmény 1.xlsx", "..hidden", "a..b", ".env"}) {
        EXPECT_TRUE(is_single_component(good)) << good;
    }
    // These are std::string because of the embedded NUL: as a plain C string "a\0b" would end
    // after "a" and be a valid component.
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("../x"),
          std::string("a\\b"), std::string("C:x"), std::string("a\0b", 3), std::string("/")}) {
        EXPECT_FALSE(is_single_component(bad)) << bad;
    }
    EXPECT_THROW(require_single_component("../etc/passwd", "Hibás fájlnév."), UserError);
}

TEST(SafeNamesTest, FileNamesFromFreeText)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"Tavaszi Kupa: 2026/05", "Tavaszi Kupa_ 2026_05"},
        {" ..dots and blanks.. ", "dots and blanks"},
        {"a<b>c\"d|e?f*g\\h", "a_b_c_d_e_f_g_h"},
        {"..", "file"},
        {"", "file"},
        {"Őszi Díj", "Őszi Díj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(safe_file_name(c.input), c.expected);
    }
    EXPECT_EQ(safe_file_name(" . ", "export"), "export");
}

TEST(SafeNamesTest, CompetitionFileNames)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    // The text is cut at the first bar, so a leading bar leaves nothing and gives the fallback. A
    // tab or newline becomes an underscore, not a blank, and trailing dots and blanks go.
    const Case cases[] = {
        {"3.) 110 cm | Junior", "3.) 110 cm"},
        {"<>:\"/\\?*", "________"},
        {"", "versenyszam"},
        {"   ", "versenyszam"},
        {"| csak utána", "versenyszam"},
        {"Nagydíj  \t 130 cm...", "Nagydíj _ 130 cm"},
        {"A\u00a0\u00a0B. .", "A B"},
        {"Díjugratás\n2026", "Díjugratás_2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(safe_competition_filename(c.input), c.expected);
    }
}

TEST(SafeNamesTest, AsciiDocumentNames)
{
    struct Case
    {
        const char* input;
        const char* fallback;
        const char* expected;
    };
    // A run of characters outside the kept set gives one hyphen, so " (" adds one, not two.
    // Accented letters are replaced, not transliterated.
    const Case cases[] = {
        {"VYX-2026/00012", "bizonylat", "VYX-2026-00012"},
        {"számla #12 (másolat).pdf", "szamla.pdf", "sz-mla-12-m-solat-.pdf"},
        {"...//..", "bizonylat", "bizonylat"},
        {"", "szamla.pdf", "szamla.pdf"},
        {"-a_b.c-", "x", "a_b.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(safe_ascii_name(c.input, c.fallback), c.expected);
    }
    // The third argument lists the characters trimmed from both ends, here including the
    // underscore.
    EXPECT_EQ(safe_ascii_name("_kép fájl_", "media", "-._"), "k-p-f-jl");
}

} // namespace
} // namespace vyx::common
