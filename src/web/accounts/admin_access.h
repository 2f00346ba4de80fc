#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web
{

class App;

inline constexpr const char* ADMIN_SESSION_COOKIE = "vyx_admin_session";
inline constexpr std::chrono::hours ADMIN_SESSION_HOURS{12};
inline constexpr std::chrono::hours ADMIN_REMEMBER_DAYS{24 * 30};
inline constexpr const char* DEVELOPER_EMAIL_KEY = "developer_admin_email";
inline constexpr const char* DEVELOPER_PASSWORD_KEY = "developer_admin_password_hash";
inline constexpr const char* DEVELOPER_PASSWORD_UPDATED_KEY = "developer_admin_password_updated_at";
inline constexpr const char* DEVELOPER_SETUP_TOKEN_KEY = "developer_setup_token_hash";
inline constexpr const char* DEVELOPER_SETUP_EXPIRES_KEY = "developer_setup_token_expires_at";
// Moved by the developer's sign-out: every developer cookie issued before it ends.
inline constexpr const char* DEVELOPER_SESSION_EPOCH_KEY = "developer_session_epoch";
// The desktop's machine code beside its organiser credential in X-Sync-Token.
inline constexpr const char* MACHINE_CODE_HEADER = "X-Kavro-Machine";

// The content of the administration cookie.
struct AdminSessionPayload
{
    std::string role; // "developer", "admin" (an organiser) or, from championship_admin only, "local"
    std::string license_id;
    std::int64_t expires = 0;
    std::int64_t epoch = 0; // an organiser's session epoch when the cookie was issued
};

// Who called a desktop synchronisation route.
struct SyncIdentity
{
    std::string source; // "developer_session", "admin", "sync_token" or "organiser"
    std::string license_id;
    std::string machine_code;
    nlohmann::json to_json() const;
};

// The signed cookie value: base64url(compact JSON) "." HMAC-SHA256 hex, keyed by the admin token.
// The cookie also carries its holder's session epoch (left out while it is 0).
std::string admin_session_token(const std::string& admin_token, const std::string& role,
                                const std::string& license_id, std::int64_t expires, std::int64_t epoch = 0);
// The payload of a cookie value, or nothing for a forged, malformed, expired or foreign one; never throws.
std::optional<AdminSessionPayload> read_admin_session(const std::string& admin_token, std::string_view value,
                                                      common::UtcTime now);
// The request's administration cookie; an organiser's only while its account is enabled and the
// cookie carries the account's current session epoch.
std::optional<AdminSessionPayload> admin_session(App& app, const http::Request& request);
void set_admin_session_cookie(App& app, http::Response& response, const http::Request& request,
                              const std::string& role, const std::string& license_id, bool remember,
                              std::int64_t epoch = 0);
// Ends every administration cookie of the organiser issued so far (sign-out, new password,
// disabling); nothing is committed.
void end_organiser_sessions(Session& session, const std::string& license_id);
// The developer's session epoch, and its move at sign-out (nothing is committed).
std::int64_t developer_session_epoch(Session& session);
void end_developer_sessions(Session& session);

// X-Admin-Token equals the non-empty admin token (constant time).
bool admin_token_holds(const Settings& settings, const http::Request& request);

// The guards. Each throws HttpError with the refusal of its route family.
AdminSessionPayload require_admin(App& app, const http::Request& request);
AdminSessionPayload championship_admin(App& app, const http::Request& request);
// The before-body hook of a developer administrator's upload: an outsider, or a declared length over
// max_body_bytes (refused with too_large), is answered no-store before any of the body is read.
http::BeforeBody admin_upload_guard(App& app, std::uint64_t max_body_bytes, std::string too_large);
// Call it before the route writes anything: it commits the credential's own bookkeeping (machine
// binding, last use) on the route's session.
SyncIdentity sync_access(App& app, const http::Request& request, Session& session);

// The developer account in the settings store.
struct DeveloperAccount
{
    std::string email;
    std::string password_hash;
    std::string password_updated_at;
};
DeveloperAccount developer_account(Session& session);
bool developer_credentials_valid(Session& session, const std::string& email, const std::string& password);
bool developer_setup_token_valid(Session& session, const std::string& token, common::UtcTime now);

} // namespace vyx::web
