#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web
{

class App;

inline constexpr const char* USER_SESSION_COOKIE = "vyx_user_session";
inline constexpr std::chrono::hours REMEMBERED_SESSION_LIFETIME{24 * 365};
inline constexpr std::chrono::hours EMAIL_VERIFICATION_LIFETIME{24};

// The site-wide switch "public_accounts_enabled" (absent: on).
bool public_accounts_enabled(Session& session);

// The signed-in account of the request's vyx_user_session cookie, or nothing. An expired session row
// is deleted (and committed) on the way.
std::optional<Record> account_from_request(const http::Request& request, Session& session);
// The guards: 401 "Bejelentkezés szükséges." / 403 "Versenyirodai jogosultság szükséges.".
Record require_account(const http::Request& request, Session& session);
Record require_office_account(const http::Request& request, Session& session);

// Opens a 365-day session for the account (committed) and puts its cookie on the response.
void set_user_session(App& app, http::Response& response, const http::Request& request, Session& session,
                      const Record& account);
// The Domain of the session cookie for this request ("" when the host is outside the setting).
std::string session_cookie_domain(const std::string& setting, const http::Request& request);

// "/kezelo#charges" for office roles, "/fiokom" for every other.
std::string role_home(const std::string& role);

} // namespace vyx::web
