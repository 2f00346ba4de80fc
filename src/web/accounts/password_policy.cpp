#include "web/accounts/password_policy.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include <pwquality.h>

#include "common/text.h"

namespace vyx::web
{

namespace
{

constexpr const char* DICTIONARY_REASON =
    "A jelszó szótári szón alapul, ezért könnyen kitalálható. Válassz másikat.";
constexpr const char* VARIETY_REASON =
    "A jelszóban túl kevés a különböző karakter, ezért könnyen kitalálható. Válassz változatosabbat.";
constexpr const char* PATTERN_REASON = "A jelszó egy egyszerű sor vagy minta (például 1234567890, abcdefghij "
                                       "vagy egy billentyűsor). Válassz nehezebben kitalálhatót.";
constexpr const char* PALINDROME_REASON =
    "A jelszó visszafelé olvasva ugyanaz, ezért könnyen kitalálható. Válassz másikat.";
constexpr const char* COMMON_REASON =
    "Ez a jelszó egy gyakori szóból és számokból vagy jelekből áll, ezért könnyen kitalálható. Válassz "
    "másikat.";
constexpr const char* WEAK_REASON = "A jelszó túl könnyen kitalálható. Válassz másikat.";

// What the library's dictionary does not know: Hungarian words, months and cities that guessers try
// first, written without accents.
constexpr std::array OWN_WORDS = {
    "jelszo",       "jelszavam",  "ujjelszo", "titok",        "titkos",      "titkosjelszo", "szeretlek",
    "szerelem",     "macska",     "cica",     "kutya",        "kiskutya",    "lovas",        "lovaglas",
    "lovasverseny", "dijugratas", "magyar",   "magyarorszag", "hungary",     "szervezo",     "qwertz",
    "januar",       "februar",    "marcius",  "aprilis",      "majus",       "junius",       "julius",
    "augusztus",    "szeptember", "oktober",  "november",     "december",    "budapest",     "debrecen",
    "szeged",       "miskolc",    "pecs",     "gyor",         "nyiregyhaza", "kecskemet",    "szekesfehervar",
    "szombathely",  "sopron",     "eger",     "veszprem",     "tatabanya",   "kaposvar",     "zalaegerszeg",
    "bekescsaba",   "szolnok",    "erd",      "siofok",       "balaton",
};

// A listed word standing alone, with only digits and signs around it ("Jelszo2024!"); a word inside a
// longer phrase ("Lovas-jelszo-93") is not one.
bool own_word_alone(std::string_view password)
{
    const auto folded = common::to_lower(common::strip_accents(password));
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
    };
    const auto first = std::find_if(folded.begin(), folded.end(), letter);
    const auto last = std::find_if(folded.rbegin(), folded.rend(), letter).base();
    if (first >= last)
        return false;
    const std::string word(first, last);
    return std::find(OWN_WORDS.begin(), OWN_WORDS.end(), word) != OWN_WORDS.end();
}

// The library's reasons are English: each has its Hungarian one here.
std::string reason_of(int code, const std::string& cracklib_text)
{
    switch (code) {
    case PWQ_ERROR_PALINDROME:
        return PALINDROME_REASON;
    case PWQ_ERROR_MAX_CONSECUTIVE:
    case PWQ_ERROR_MAX_SEQUENCE:
    case PWQ_ERROR_MAX_CLASS_REPEAT:
    case PWQ_ERROR_ROTATED:
    case PWQ_ERROR_CASE_CHANGES_ONLY:
        return PATTERN_REASON;
    case PWQ_ERROR_CRACKLIB_CHECK:
        if (cracklib_text.find("dictionary word") != std::string::npos)
            return DICTIONARY_REASON;
        if (cracklib_text.find("DIFFERENT characters") != std::string::npos)
            return VARIETY_REASON;
        if (cracklib_text.find("simplistic") != std::string::npos)
            return PATTERN_REASON;
        return WEAK_REASON;
    default:
        return WEAK_REASON;
    }
}

} // namespace

std::optional<std::string> weak_password_reason(std::string_view password)
{
    if (password.empty())
        return std::nullopt;
    // The library's own defaults, not the host's configuration file: the rule is the same everywhere.
    const std::unique_ptr<pwquality_settings_t, decltype(&pwquality_free_settings)> settings(
        pwquality_default_settings(), &pwquality_free_settings);
    if (!settings)
        return WEAK_REASON;
    const std::string text(password);
    int score = 0;
    std::string cracklib_text;
    {
        // The dictionary check mangles words in static buffers: one check at a time.
        static std::mutex checking;
        std::lock_guard lock(checking);
        void* auxiliary = nullptr;
        score = pwquality_check(settings.get(), text.c_str(), nullptr, nullptr, &auxiliary);
        // For the dictionary check the auxiliary is the dictionary's own message, a static text.
        if (score == PWQ_ERROR_CRACKLIB_CHECK && auxiliary)
            cracklib_text = static_cast<const char*>(auxiliary);
    }
    if (score < 0)
        return reason_of(score, cracklib_text);
    if (own_word_alone(password))
        return COMMON_REASON;
    return std::nullopt;
}

} // namespace vyx::web
