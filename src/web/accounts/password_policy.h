#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyx::web
{

// Why a password someone chooses is too easy to guess: one of the commonly used passwords the program
// ships with, or a trivial pattern (one character repeated, a run such as 1234567890 or abcdefghij,
// forwards or backwards); compared without regard to case. std::nullopt when it is neither.
std::optional<std::string> weak_password_reason(std::string_view password);

} // namespace vyx::web
