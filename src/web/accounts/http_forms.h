#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace vyx::web
{

// The fields of an urlencoded form body; a missing required field is refused with 422 before the
// route does anything, like a JSON body that fails its model.
class FormFields
{
public:
    explicit FormFields(const http::Request& request);
    // Throws RequestValidationError listing every missing name.
    void require(const std::vector<std::string>& names) const;
    std::string value(std::string_view name) const;
    bool has(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// 303 See Other to location.
http::Response redirect(const std::string& location);

// One cookie value of the request's Cookie headers; std::nullopt when absent.
std::optional<std::string> cookie_value(const http::Request& request, std::string_view name);

// Secure cookies when the request came over https (directly or as a proxy reports it).
bool cookie_secure(const http::Request& request);

struct CookieSpec
{
    std::string name;
    std::string value;
    std::optional<long long> max_age;
    bool secure = false;
    std::string domain;
};
void set_cookie(http::Response& response, const CookieSpec& cookie);
void delete_cookie(http::Response& response, const std::string& name, const std::string& domain = {});

} // namespace vyx::web
