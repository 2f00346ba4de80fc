#include "web/accounts/password_policy.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/text.h"

namespace vyx::web
{

namespace
{

constexpr const char* COMMON_REASON =
    "Ez a jelszó a gyakran használt jelszavak között szerepel, ezért könnyen kitalálható. Válassz másikat.";
constexpr const char* PATTERN_REASON = "A jelszó egyetlen ismétlődő karakter vagy egy egyszerű sor (például "
                                       "1234567890 vagy abcdefghij). Válassz nehezebben kitalálhatót.";

// Passwords of at least ten characters (shorter ones are refused anyway) that guessers try first:
// keyboard rows of both layouts, the usual words with digits, and their Hungarian counterparts.
constexpr std::array COMMON_PASSWORDS = {
    "1234567890",       "12345678910",   "123456789a",     "a123456789",   "1234567890a",  "0987654321",
    "1122334455",       "1234512345",    "1234554321",     "1231231231",   "1212121212",   "1q2w3e4r5t",
    "1q2w3e4r5t6y",     "q1w2e3r4t5",    "1qaz2wsx3edc",   "zaq12wsxcde3", "qwertyuiop",   "qwertzuiop",
    "asdfghjkl1",       "asdfghjklé",    "yxcvbnm123",     "zxcvbnm123",   "qwerty1234",   "qwertz1234",
    "qwerty12345",      "qwertz12345",   "qwerty123456",   "qwertz123456", "1qazxsw23edc", "password12",
    "password123",      "password1234",  "passw0rd12",     "p@ssw0rd12",   "p@ssword123",  "passwordpassword",
    "mypassword",       "mypassword1",   "newpassword",    "newpassword1", "changeme123",  "letmein123",
    "welcome123",       "welcome1234",   "iloveyou12",     "iloveyou123",  "adminadmin",   "admin12345",
    "admin123456",      "administrator", "administrator1", "superman123",  "football12",   "football123",
    "baseball12",       "baseball123",   "princess12",     "princess123",  "sunshine12",   "sunshine123",
    "dragon1234",       "monkey1234",    "master1234",     "shadow1234",   "starwars12",   "starwars123",
    "abc1234567",       "abcd123456",    "abcde12345",     "abc123abc123", "qwe123qwe123", "aa12345678",
    "trustno1trustno1", "jelszo1234",    "jelszo12345",    "jelszó1234",   "jelszó12345",  "jelszo123456",
    "jelszavam1",       "jelszavam12",   "ujjelszo123",    "titkosjelszo", "titok12345",   "szeretlek1",
    "szeretlek12",      "szeretlek123",  "budapest12",     "budapest123",  "budapest1234", "magyarorszag",
    "magyarorszag1",    "magyarország",  "hungary123",     "lovaglas123",  "lovaglás123",  "lovasverseny",
    "dijugratas",       "díjugratás",    "kiskutya12",     "macska1234",   "szervezo123",  "szervező123",
};

bool one_character_repeated(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [&](char c) { return c == text.front(); });
}

// Each character one step from the last in one direction; 9 may be followed by 0, as on the keyboard.
bool run(const std::string& text, int step)
{
    for (std::size_t i = 1; i < text.size(); ++i) {
        const int before = static_cast<unsigned char>(text[i - 1]);
        const int now = static_cast<unsigned char>(text[i]);
        const bool digits = std::isdigit(before) && std::isdigit(now);
        const bool letters = std::isalpha(before) && std::isalpha(now);
        if (!digits && !letters)
            return false;
        if (now - before == step)
            continue;
        if (digits &&
            ((step == 1 && before == '9' && now == '0') || (step == -1 && before == '0' && now == '9')))
            continue;
        return false;
    }
    return true;
}

} // namespace

std::optional<std::string> weak_password_reason(std::string_view password)
{
    const std::string folded = common::to_lower(std::string(password));
    if (folded.empty())
        return std::nullopt;
    if (std::find(COMMON_PASSWORDS.begin(), COMMON_PASSWORDS.end(), folded) != COMMON_PASSWORDS.end())
        return COMMON_REASON;
    if (one_character_repeated(folded) || run(folded, 1) || run(folded, -1))
        return PATTERN_REASON;
    return std::nullopt;
}

} // namespace vyx::web
