#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyx::web
{

// Why a password someone chooses is too easy to guess, in Hungarian, for every place that sets one:
// libpwquality with the cracklib dictionary (dictionary words, trivial patterns, sequences,
// palindromes) with the library's default settings, then a short list of our own that the dictionary
// does not know (Hungarian words, months, cities), matched when the word stands alone with only digits
// and signs around it. std::nullopt when it is none of these.
std::optional<std::string> weak_password_reason(std::string_view password);

} // namespace vyx::web
