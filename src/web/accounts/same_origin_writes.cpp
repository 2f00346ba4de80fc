#include "web/accounts/same_origin_writes.h"

#include <string>
#include <string_view>

#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/accounts/http_forms.h"
#include "web/accounts/user_accounts.h"
#include "common/crypto.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace
{

bool is_write(const std::string& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool signed_in_by_cookie(const http::Request& request)
{
    for (const char* name : {USER_SESSION_COOKIE, ADMIN_SESSION_COOKIE}) {
        const auto value = cookie_value(request, name);
        if (value && !value->empty())
            return true;
    }
    return false;
}

// "host[:port]" of an origin or URL, lower case; empty when it has none.
std::string authority_of(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    url.remove_prefix(scheme + 3);
    return common::ascii_lower(std::string(url.substr(0, url.find_first_of("/?#"))));
}

bool from_the_site_itself(const Settings& settings, const http::Request& request)
{
    if (const auto origin = request.header("Origin")) {
        const auto authority = authority_of(common::trim(*origin));
        if (authority.empty())
            return false;
        const auto host = common::ascii_lower(common::trim(request.header("Host").value_or("")));
        return authority == host || authority == authority_of(settings.public_base_url);
    }
    const auto fetch_site = common::ascii_lower(common::trim(request.header("Sec-Fetch-Site").value_or("")));
    return fetch_site == "same-origin";
}

// A body a browser form of another page can send without asking first (text/plain among them) is
// refused; JSON, the site's own forms and bodiless writes pass.
bool accepted_body(const http::Request& request)
{
    const auto type = common::ascii_lower(request.header("Content-Type").value_or(""));
    const auto media = common::trim(type.substr(0, type.find(';')));
    if (media.empty())
        return request.body_size() == 0;
    return media == "application/json" || media == "application/x-www-form-urlencoded" ||
           media == "multipart/form-data";
}

// A page of another site cannot set these headers on a request, but it can send the header with any
// value: only a credential that holds makes the caller a desktop or a script rather than a forged form.
bool carries_valid_credential(App& app, const http::Request& request)
{
    const auto& settings = app.settings();
    if (admin_token_holds(settings, request))
        return true;
    const auto sync = request.header("X-Sync-Token");
    if (!sync)
        return false;
    if (!settings.sync_token.empty() && common::constant_time_equals(*sync, settings.sync_token))
        return true;
    const auto credential = common::trim(*sync);
    if (credential.empty())
        return false;
    auto session = app.database().session();
    return !session
                .query("SELECT id FROM " + std::string(tables::ORGANISER_DESKTOP_CREDENTIALS) +
                           " WHERE token_hash = :p0 AND revoked_at IS NULL",
                       {Value{common::sha256_hex(credential)}}, {ColumnKind::integer})
                .empty();
}

// The forms that open a session: a page elsewhere must not sign the visitor in to an account of its
// choosing.
bool is_sign_in_form(const http::Request& request)
{
    const auto path = request.path();
    return request.method() == "POST" &&
           (path == "/belepes" || path == "/admin-login" || path == "/developer-login");
}

// A browser names where a form comes from; a caller naming nothing is no browser, so no forged form.
bool named_elsewhere(const Settings& settings, const http::Request& request)
{
    if (!request.header("Origin") && !request.header("Sec-Fetch-Site"))
        return false;
    return !from_the_site_itself(settings, request);
}

} // namespace

http::Response same_origin_writes(App& app, const http::Request& request, const http::Next& next)
{
    const auto& settings = app.settings();
    if (is_sign_in_form(request) && named_elsewhere(settings, request))
        return http::detail_response(403, CROSS_SITE_WRITE);
    if (!is_write(request.method()) || !signed_in_by_cookie(request) ||
        carries_valid_credential(app, request))
        return next(request);
    if (!from_the_site_itself(settings, request) || !accepted_body(request))
        return http::detail_response(403, CROSS_SITE_WRITE);
    return next(request);
}

} // namespace vyx::web
