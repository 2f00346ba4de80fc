/*
 * Turns a posted form body into name/value pairs and reads and writes cookies through HTTP
 * headers. A route builds FormFields from the request, calls require to refuse missing names, then
 * picks single texts with value. The cookie functions keep no state: one scans the request's
 * headers, the others add one Set-Cookie header per call to the response.
 */
#include "web/accounts/http_forms.h"

#include "common/text.h"
#include "http/multipart.h"
#include "web/platform/request_model.h"

namespace vyx::web
{

namespace http = vyx::http;

FormFields::FormFields(const http::Request& request)
{
    // The original text is kept beside the lowered copy because a multipart boundary is
    // case-sensitive, while the media type is not.
    const auto content_type = request.header("Content-Type").value_or("");
    const auto type = common::ascii_lower(content_type);
    try {
        if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
            m_fields = http::parse_form_urlencoded(request.body_text());
        } else if (http::multipart_boundary(content_type)) {
            // Sign-in forms carry short texts only; uploaded files are not form values here.
            for (const auto& part : http::parse_multipart(request)) {
                if (!part.filename)
                    m_fields.emplace_back(part.name, part.text());
            }
        }
    } catch (const http::FormError&) {
        // A multipart body can fail halfway, so pairs already collected are dropped; require then
        // reports the names as missing.
        m_fields.clear();
    }
}

void FormFields::require(const std::vector<std::string>& names) const
{
    Json errors = Json::array();
    for (const auto& name : names) {
        // Presence is what counts: a field sent with an empty value passes.
        if (!has(name))
            errors.push_back({{"type", "missing"},
                              {"loc", Json::array({"body", name})},
                              {"msg", "Kötelező mező."},
                              {"input", nullptr}});
    }
    if (!errors.empty())
        throw RequestValidationError(std::move(errors));
}

std::string FormFields::value(std::string_view name) const
{
    // The first of several equal names wins, and an absent field reads the same as an empty one;
    // has tells them apart.
    for (const auto& [key, value] : m_fields) {
        if (key == name)
            return value;
    }
    return {};
}

bool FormFields::has(std::string_view name) const
{
    for (const auto& field : m_fields) {
        if (field.first == name)
            return true;
    }
    return false;
}

http::Response redirect(const std::string& location)
{
    // 303 makes the browser follow with a GET, so a posted form is not sent again.
    http::Response response(303);
    response.header("Location", location);
    return response;
}

std::optional<std::string> cookie_value(const http::Request& request, std::string_view name)
{
    for (const auto& [field, value] : request.headers().fields()) {
        if (!http::iequals(field, "Cookie"))
            continue;
        std::size_t start = 0;
        while (start < value.size()) {
            auto end = value.find(';', start);
            if (end == std::string::npos)
                end = value.size();
            // For "a=1; b=2" the first piece is "a=1", start moves to 4, and trimming turns " b=2"
            // into "b=2".
            const auto piece = common::trim(std::string_view(value).substr(start, end - start));
            // Only the first equals sign splits, so "t=ab==" yields "ab==".
            const auto equals = piece.find('=');
            if (equals != std::string::npos && common::trim(piece.substr(0, equals)) == name) {
                auto text = common::trim(piece.substr(equals + 1));
                // The length check keeps a lone quote, which is both front and back, from counting
                // as a quoted pair.
                if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                    text = text.substr(1, text.size() - 2);
                return text;
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

bool cookie_secure(const http::Request& request)
{
    return common::ascii_lower(common::trim(request.header("X-Forwarded-Proto").value_or(""))) == "https";
}

void set_cookie(http::Response& response, const CookieSpec& cookie)
{
    std::string text = cookie.name + "=" + cookie.value;
    if (!cookie.domain.empty())
        text += "; Domain=" + cookie.domain;
    text += "; HttpOnly";
    // Without Max-Age the browser treats it as a session cookie.
    if (cookie.max_age)
        text += "; Max-Age=" + std::to_string(*cookie.max_age);
    text += "; Path=/; SameSite=lax";
    if (cookie.secure)
        text += "; Secure";
    response.headers().add("Set-Cookie", text);
}

void delete_cookie(http::Response& response, const std::string& name, const std::string& domain)
{
    // Browsers replace a cookie only when name, domain and path agree, so pass the domain given to
    // set_cookie; both functions write Path=/.
    std::string text = name + "=\"\"";
    if (!domain.empty())
        text += "; Domain=" + domain;
    text += "; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=/; SameSite=lax";
    response.headers().add("Set-Cookie", text);
}

} // namespace vyx::web
