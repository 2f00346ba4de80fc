/*
 * Checks weak_password_reason() from both sides: weak passwords must give the exact Hungarian
 * sentence for their kind, and longer phrases must give no reason at all.
 */
#include "web/accounts/password_policy.h"

#include <string>

#include <gtest/gtest.h>

namespace vyx::web
{
namespace
{

TEST(PasswordPolicy, GuessablePasswordsAreRefusedWithAHungarianReason)
{
    const std::string dictionary =
        "A jelszó szótári szón alapul, ezért könnyen kitalálható. Válassz másikat.";
    const std::string variety =
        "A jelszóban túl kevés a különböző karakter, ezért könnyen kitalálható. Válassz változatosabbat.";
    const std::string pattern =
        "A jelszó egy egyszerű sor vagy minta (például 1234567890, abcdefghij vagy egy "
        "billentyűsor). Válassz nehezebben kitalálhatót.";
    const std::string palindrome =
        "A jelszó visszafelé olvasva ugyanaz, ezért könnyen kitalálható. Válassz másikat.";
    const std::string own = "Ez a jelszó egy gyakori szóból és számokból vagy jelekből áll, ezért könnyen "
                            "kitalálható. Válassz másikat.";
    // Comparing whole sentences also fixes which rule wins. "aaaaaaaaaa" has just one distinct
    // character, yet the palindrome reason is expected, not the one about variety. Case and
    // accents do not help: "Jelszo2024!" and "jelszó2024" get the same answer.
    const struct
    {
        const char* password;
        std::string reason;
    } cases[] = {
        {"Password1!", dictionary}, {"Qwerty123!", dictionary}, {"qwertzuiop1", dictionary},
        {"123123123123", variety},  {"asdfasdfasdf", variety},  {"1234567890", pattern},
        {"JIHGFEDCBA", pattern},    {"aaaaaaaaaa", palindrome}, {"1111111111", palindrome},
        {"Jelszo2024!", own},       {"Budapest2025", own},      {"jelszó2024", own},
        {"!!Március15!!", own},     {"Szeged-1990", own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // An empty optional means accepted; value_or() turns it into a readable text, so a wrongly
        // accepted password fails as a plain mismatch.
        EXPECT_EQ(weak_password_reason(c.password).value_or("(accepted)"), c.reason);
    }
}

TEST(PasswordPolicy, AListedWordInsideALongerPhraseIsAccepted)
{
    // "jelszo" with only digits and signs is refused above, but here other words stand around it.
    for (const char* password :
         {"Lovas-jelszo-93", "budapesti-lovas-kupa", "szervezo-jelszo", "uj9jelszo4kavro", "kavro7palya9"})
        EXPECT_EQ(weak_password_reason(password), std::nullopt) << password;
}

} // namespace
} // namespace vyx::web
