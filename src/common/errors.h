#pragma once

#include <stdexcept>
#include <string>

namespace vyx
{

// An operator-facing failure; what() is the Hungarian message shown as it stands.
class UserError : public std::runtime_error
{
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace vyx
