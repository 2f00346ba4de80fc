/*
 * Registers the routes for signing in and out of the administration, for the developer's and
 * organisers' passwords, and for organiser accounts with their desktop credentials. Form routes
 * answer the browser with redirects that carry an error code, while the API routes throw an
 * HttpError or return JSON. A handler that changes data first passes its guard and checks, then
 * writes the change and its audit entry on one session and commits them together. Where a password
 * change or sign-out raises a session epoch, the commit comes before any new cookie is made,
 * because the cookie must carry the raised epoch.
 */
#include <string>

#include "common/crypto.h"
#include "common/text.h"
#include "web/accounts/access_routes.h"
#include "web/accounts/admin_access.h"
#include "web/accounts/http_forms.h"
#include "web/accounts/password_policy.h"
#include "web/accounts/sign_in_guard.h"
#include "web/platform/admin_models.h"
#include "web/platform/audit_log.h"
#include "web/platform/organiser_store.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

std::string iso_now(Session& session)
{
    return common::utc_iso(session.clock().now_utc());
}

// Tells whether a password is set without ever handing out its hash.
Json developer_account_json(Session& session)
{
    const auto account = developer_account(session);
    return {{"email", account.email},
            {"password_configured", !account.password_hash.empty()},
            {"password_updated_at", account.password_updated_at}};
}

// Writes three separate settings and commits nothing, so the caller can commit them as one with
// the audit entry. The address is stored in the same trimmed, lower-case form that sign-in
// compares.
void store_developer_account(Session& session, const std::string& email, const std::string& hash)
{
    set_setting_text(session, DEVELOPER_EMAIL_KEY, common::to_lower(common::trim(email)));
    set_setting_text(session, DEVELOPER_PASSWORD_KEY, hash);
    set_setting_text(session, DEVELOPER_PASSWORD_UPDATED_KEY, iso_now(session));
}

// championship_admin also admits the developer and the local web, which may have no licence. They
// are refused here, so that the own-account routes never work with an empty licence.
std::string organiser_of(const AdminSessionPayload& payload)
{
    if (payload.role != "admin")
        throw HttpError(403, "Ehhez szervezői bejelentkezés szükséges.");
    return payload.license_id;
}

// Shared by the developer's and the organiser's route; issued_by goes into the audit entry to tell
// the two apart. The credential and its audit entry are committed together, and only then is the
// answer built.
http::Response issue_credential(Session& session, const std::string& license_id, const std::string& label,
                                const std::string& issued_by)
{
    if (!find_organiser(session, license_id))
        throw HttpError(404, "A szervező nem található.");
    auto issued = issue_desktop_credential(session, license_id, label);
    audit_event(session, "organiser.credential_issued", "organiser", license_id,
                Json{{"credential_id", issued.record.integer("id")}, {"by", issued_by}});
    session.commit();
    auto answer = credential_json(issued.record);
    // The token is added to this one answer. The list goes through credential_json alone and
    // sync_access looks a credential up by its hash, so the desktop has to be given the token now.
    answer["token"] = issued.token;
    return http::json_response(answer, 201);
}

// An id that is not a number or does not fit 64 bits gets the same 404 as an unknown one, since
// std::stoll throws for both.
http::Response revoke_credential(Session& session, const std::string& license_id, const std::string& id_text,
                                 const std::string& revoked_by)
{
    std::int64_t id = 0;
    try {
        id = std::stoll(id_text);
    } catch (...) {
        throw HttpError(404, "Az asztali hitelesítő adat nem található.");
    }
    // The licence goes along with the id, because the id comes from the path and says nothing
    // about whose credential it is.
    if (!revoke_desktop_credential(session, license_id, id))
        throw HttpError(404, "Az asztali hitelesítő adat nem található.");
    audit_event(session, "organiser.credential_revoked", "organiser", license_id,
                Json{{"credential_id", id}, {"by", revoked_by}});
    session.commit();
    return http::json_response({{"revoked", true}, {"id", id}});
}

http::Response list_credentials(Session& session, const std::string& license_id)
{
    Json list = Json::array();
    for (const auto& row : desktop_credentials(session, license_id))
        list.push_back(credential_json(row));
    return http::json_response({{"credentials", list}});
}

} // namespace

// The handlers keep a reference to the application, so it must outlive the routes registered here.
void register_admin_access_routes(App& app, const std::shared_ptr<AccessServices>& services)
{
    app.post("/admin-login",
             [&app, services](const http::Request& request) {
                 FormFields form(request);
                 form.require({"email", "password"});
                 const auto email = common::to_lower(common::trim(form.value("email")));
                 const auto password = form.value("password");
                 // A checkbox is sent only when ticked, so any non-empty value means yes.
                 const bool remember = !form.value("remember_me").empty();
                 SignInAttempt attempt(app, request, email);
                 // The wait and the lock are tested before the database is opened or a password is
                 // checked, so a held-back caller costs little.
                 if (const auto wait = attempt.retry_after(); wait.count() > 0)
                     return too_many_sign_in_tries(wait);
                 // A locked attempt gets the same redirect as a wrong password, so the page does
                 // not reveal the lock.
                 if (attempt.locked())
                     return redirect("/admin-login?error=1");
                 auto session = app.database().request_session();
                 // The developer account is tried first. If it does not match, the same address
                 // and password are tried as an organiser's, and the attempt is counted as failed
                 // only when both have been refused.
                 if (developer_credentials_valid(session, email, password)) {
                     attempt.succeeded();
                     auto response = redirect("/admin");
                     set_admin_session_cookie(app, response, request, "developer", "", remember);
                     return response;
                 }
                 auto organiser = find_organiser_by_email(session, email);
                 if (!organiser || !organiser->boolean("enabled")) {
                     // An unknown or disabled account spends a password check as well, so that its
                     // refusal does not come back noticeably sooner than one for a wrong password.
                     spend_password_check(password);
                 } else if (password_valid(password, organiser->text("password_hash"))) {
                     organiser->set("last_login_at", session.clock().now_utc());
                     update(session, *organiser);
                     // The last sign-in time is committed before the attempt is marked as
                     // succeeded, so a failing write does not leave a success on record.
                     session.commit();
                     attempt.succeeded();
                     auto response = redirect("/admin-portal");
                     // The cookie must carry the account's current epoch, since admin_session
                     // compares the two for equality on later requests.
                     set_admin_session_cookie(app, response, request, "admin", organiser->text("license_id"),
                                              remember, organiser->integer("session_epoch"));
                     return response;
                 }
                 attempt.failed();
                 return redirect("/admin-login?error=1");
             })
        .hidden();

    app.post("/developer-login",
             [&app, services](const http::Request& request) {
                 FormFields form(request);
                 form.require({"access_code"});
                 const auto code = common::trim(form.value("access_code"));
                 const auto& token = app.settings().admin_token;
                 // The access code is the administrator token: only a wrong one is counted or refused.
                 if (token.empty() || !common::constant_time_equals(code, token)) {
                     // The call is made for its counting. Its exception is dropped because this is
                     // a browser form, which is answered with a redirect and not with an API
                     // error.
                     try {
                         refuse_wrong_token(app, request, "");
                     } catch (const HttpError&) {
                     }
                     return redirect("/admin-login?developer-error=1");
                 }
                 auto response = redirect("/admin");
                 set_admin_session_cookie(app, response, request, "developer", "",
                                          !form.value("remember_me").empty());
                 return response;
             })
        .hidden();

    app.get("/api/admin/session",
            [&app](const http::Request& request) {
                // admin_session has already checked the epoch and the enabled flag, so what
                // follows mainly collects the name and address to show.
                const auto payload = admin_session(app, request);
                if (!payload)
                    throw HttpError(401, "Nincs admin bejelentkezés");
                auto session = app.database().request_session();
                if (payload->role == "developer") {
                    return http::json_response({{"role", "developer"},
                                                {"license_id", ""},
                                                {"customer", "Fejlesztő"},
                                                {"email", developer_account(session).email}});
                }
                const auto organiser = find_organiser(session, payload->license_id);
                // The account is read again on another session and may have been disabled or
                // removed since the cookie was checked, so both cases are handled before the row
                // is used.
                if (!organiser || !organiser->boolean("enabled"))
                    throw HttpError(401, "A szervezői fiók nem létezik vagy le van tiltva.");
                const auto name = organiser->text("name");
                return http::json_response({{"role", "admin"},
                                            {"license_id", payload->license_id},
                                            {"customer", name.empty() ? "Felhasználó" : name},
                                            {"email", organiser->text("email")}});
            })
        .summary("Admin session");

    // Without a valid cookie no epoch moves, but the browser is still told to delete what it holds
    // and is sent to the sign-in page.
    app.post("/admin-logout",
             [&app](const http::Request& request) {
                 // Signing out ends the cookie everywhere, also a copy kept elsewhere.
                 if (const auto payload = admin_session(app, request)) {
                     auto session = app.database().request_session();
                     // A cookie payload has one of two roles, so whatever is not "admin" is the
                     // developer. Raising the epoch ends that holder's sessions on all devices,
                     // not just this one.
                     if (payload->role == "admin")
                         end_organiser_sessions(session, payload->license_id);
                     else
                         end_developer_sessions(session);
                     session.commit();
                 }
                 auto response = redirect("/admin-login");
                 delete_cookie(response, ADMIN_SESSION_COOKIE);
                 return response;
             })
        .hidden();

    // The setup token takes the place of a sign-in here, so it is checked before the rest of the
    // form is looked at. Each refusal returns before anything is written, which leaves the token
    // usable for another try.
    app.post("/developer-account-setup",
             [&app](const http::Request& request) {
                 FormFields form(request);
                 form.require({"setup_token", "email", "password", "password_confirm"});
                 auto session = app.database().request_session();
                 if (!developer_setup_token_valid(session, form.value("setup_token"),
                                                  session.clock().now_utc()))
                     return redirect("/developer-account-setup?error=token");
                 DeveloperAccountUpdateIn body;
                 try {
                     // The form is turned into the JSON body of the account update so that both
                     // routes share one set of field rules. The current password is empty because
                     // the form has no such field.
                     body = DeveloperAccountUpdateIn::model().parse(
                         Json{{"current_password", ""},
                              {"new_password", form.value("password")},
                              {"new_password_confirm", form.value("password_confirm")},
                              {"email", form.value("email")}});
                 } catch (const RequestValidationError&) {
                     return redirect("/developer-account-setup?error=data");
                 }
                 if (body.new_password != body.new_password_confirm)
                     return redirect("/developer-account-setup?error=confirm");
                 std::string hash;
                 try {
                     // Hashing also enforces the length rule by throwing, so a password of
                     // unsuitable length is reported as such before the test for weak ones.
                     hash = password_hash(body.new_password);
                 } catch (const PasswordLengthError&) {
                     return redirect("/developer-account-setup?error=password");
                 }
                 if (weak_password_reason(body.new_password))
                     return redirect("/developer-account-setup?error=common");
                 const auto email = common::to_lower(common::trim(body.email));
                 store_developer_account(session, email, hash);
                 // Clearing both settings in the same commit as the new account uses the token up:
                 // developer_setup_token_valid refuses when either is empty.
                 set_setting_text(session, DEVELOPER_SETUP_TOKEN_KEY, "");
                 set_setting_text(session, DEVELOPER_SETUP_EXPIRES_KEY, "");
                 audit_event(session, "developer.account_configured", "system", "developer_admin",
                             Json{{"email", email}});
                 session.commit();
                 auto response = redirect("/admin");
                 // The cookie comes after the commit, and set_admin_session_cookie looks up the
                 // developer's epoch itself.
                 set_admin_session_cookie(app, response, request, "developer", "",
                                          !form.value("remember_me").empty());
                 return response;
             })
        .hidden();

    app.get("/api/admin/developer-account",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                return http::json_response(developer_account_json(session));
            })
        .summary("Developer account");

    app.put("/api/admin/developer-account",
            [&app](const http::Request& request) {
                // The payload is kept because its expiry later decides whether the caller gets a
                // new cookie.
                const auto payload = require_admin(app, request);
                const auto body = parse_body<DeveloperAccountUpdateIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = developer_account(session);
                // While no password is stored there is nothing to compare, so the first one can be
                // set without a current password.
                if (!account.password_hash.empty() &&
                    !password_valid(body.current_password, account.password_hash))
                    throw HttpError(400, "A jelenlegi jelszó hibás.");
                if (body.new_password != body.new_password_confirm)
                    throw HttpError(400, "A két új jelszó nem egyezik.");
                std::string hash;
                try {
                    hash = password_hash(body.new_password);
                } catch (const PasswordLengthError& error) {
                    throw HttpError(400, error.what());
                }
                if (const auto weak = weak_password_reason(body.new_password))
                    throw HttpError(400, *weak);
                const auto email = common::to_lower(common::trim(body.email));
                store_developer_account(session, email, hash);
                // The epoch is raised in the same commit as the new password, so the old cookies
                // cannot stay valid beside it, nor end without the password having changed.
                end_developer_sessions(session);
                audit_event(session, "developer.password_changed", "system", "developer_admin",
                            Json{{"email", email}});
                session.commit();
                // Every other developer cookie ends with the old password; a browser that changed it
                // gets a new one.
                auto response = http::json_response(developer_account_json(session));
                // An expiry above 0 means that a cookie came with the request. A caller with only
                // the admin token has 0 and is not given a cookie.
                if (payload.expires > 0) {
                    const auto left = payload.expires - std::chrono::duration_cast<std::chrono::seconds>(
                                                            session.clock().now_utc().time_since_epoch())
                                                            .count();
                    // The cookie does not say whether it was remembered, so this is judged from
                    // the time left. With 20 days left, 1728000 seconds is above 43200 and a new
                    // 30-day cookie follows; with 5 hours left, 18000 is not, and the new one
                    // lasts 12 hours. The final 0 has no effect, because the developer's epoch is
                    // read from the store.
                    set_admin_session_cookie(app, response, request, "developer", "",
                                             left > std::chrono::seconds(ADMIN_SESSION_HOURS).count(), 0);
                }
                return response;
            })
        .summary("Update developer account")
        .body(DeveloperAccountUpdateIn::model());

    app.put("/api/admin/account/password",
            [&app](const http::Request& request) {
                const auto payload = championship_admin(app, request);
                const auto body = parse_body<AdminPasswordChangeIn>(request.body_text());
                // The developer and the local web pass the guard but have no organiser password to
                // change here.
                if (payload.role != "admin")
                    throw HttpError(400, "Használd a fejlesztői fiók beállítását.");
                auto session = app.database().request_session();
                auto organiser = find_organiser(session, payload.license_id);
                // A missing account gets the same answer as a wrong password.
                if (!organiser || !password_valid(body.current_password, organiser->text("password_hash")))
                    throw HttpError(400, "A jelenlegi jelszó hibás.");
                if (body.new_password != body.new_password_confirm)
                    throw HttpError(400, "A két új jelszó nem egyezik.");
                try {
                    // This changes only the record in memory. The weak-password test below can
                    // still refuse, because nothing reaches the database before update.
                    organiser->set("password_hash", password_hash(body.new_password));
                } catch (const PasswordLengthError& error) {
                    throw HttpError(400, error.what());
                }
                if (const auto weak = weak_password_reason(body.new_password))
                    throw HttpError(400, *weak);
                update(session, *organiser);
                // Raised on the same session as the password, so one commit covers both.
                end_organiser_sessions(session, payload.license_id);
                audit_event(session, "admin.password_changed", "organiser", payload.license_id,
                            Json{{"email", organiser->text("email")}});
                session.commit();
                // Every other cookie of the organiser ends with the old password; this browser gets a new
                // one.
                auto response = http::json_response({{"ok", true}});
                // end_organiser_sessions raises the epoch in the database and not in the record
                // held here. Without this second read the new cookie would carry the old epoch,
                // and admin_session would refuse it on the next request.
                const auto fresh = find_organiser(session, payload.license_id);
                const auto left = payload.expires - std::chrono::duration_cast<std::chrono::seconds>(
                                                        session.clock().now_utc().time_since_epoch())
                                                        .count();
                // As for the developer, more than 12 hours left is taken as a remembered sign-in
                // and gives a fresh 30 days; otherwise the cookie starts a new 12 hours.
                set_admin_session_cookie(app, response, request, "admin", payload.license_id,
                                         left > std::chrono::seconds(ADMIN_SESSION_HOURS).count(),
                                         fresh ? fresh->integer("session_epoch") : 0);
                return response;
            })
        .summary("Change organiser password")
        .body(AdminPasswordChangeIn::model());

    // Organiser accounts and their desktop credentials, kept by the developer.
    app.get("/api/admin/organisers",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                Json list = Json::array();
                for (const auto& row :
                     select(session, tables::ORGANISER_ACCOUNTS, {}, {{"license_id", false}}))
                    list.push_back(organiser_json(row));
                return http::json_response({{"organisers", list}});
            })
        .summary("Organiser accounts");

    app.post("/api/admin/organisers",
             [&app](const http::Request& request) {
                 require_admin(app, request);
                 const auto body = parse_body<OrganiserAccountIn>(request.body_text());
                 auto session = app.database().request_session();
                 // The licence id and the address are both looked up before the insert, so a
                 // duplicate gets a 400 that says which of the two is taken.
                 if (find_organiser(session, body.license_id))
                     throw HttpError(400, "Ez a szervezői azonosító már létezik.");
                 if (find_organiser_by_email(session, body.email))
                     throw HttpError(400, "Ez az e-mail-cím már foglalt.");
                 // The weak-password test comes before the record is built, so a refused password
                 // is never hashed or stored.
                 if (const auto weak = weak_password_reason(body.password))
                     throw HttpError(400, *weak);
                 Record record(tables::ORGANISER_ACCOUNTS);
                 record.set("license_id", body.license_id)
                     .set("email", common::trim(body.email))
                     .set("password_hash", password_hash(body.password))
                     .set("name", common::collapse_spaces(body.name))
                     .set("enabled", Value{body.enabled});
                 auto stored = insert(session, std::move(record));
                 // The audit entry uses the row that insert returned, and the commit covers both.
                 audit_event(session, "organiser.created", "organiser", body.license_id,
                             Json{{"email", stored.text("email")}});
                 session.commit();
                 return http::json_response(organiser_json(stored), 201);
             })
        .summary("Create organiser account")
        .body(OrganiserAccountIn::model());

    // Fields left out of the body keep their value. The checks run while the record is changed in
    // memory, so a refusal at any of them leaves the database as it was.
    app.patch("/api/admin/organisers/{license_id}",
              [&app](const http::Request& request) {
                  require_admin(app, request);
                  const auto body = parse_body<OrganiserAccountUpdate>(request.body_text());
                  auto session = app.database().request_session();
                  auto organiser = find_organiser(session, request.param("license_id"));
                  if (!organiser)
                      throw HttpError(404, "A szervező nem található.");
                  if (body.email) {
                      if (!is_valid_email(common::trim(*body.email)))
                          throw HttpError(400, "Érvénytelen e-mail-cím.");
                      const auto other = find_organiser_by_email(session, *body.email);
                      // Finding the organiser's own row is fine: sending the present address
                      // again, perhaps with other capitals, must not be refused as taken.
                      if (other && other->text("license_id") != organiser->text("license_id"))
                          throw HttpError(400, "Ez az e-mail-cím már foglalt.");
                      organiser->set("email", common::trim(*body.email));
                  }
                  if (body.name)
                      organiser->set("name", common::collapse_spaces(*body.name));
                  if (body.enabled)
                      organiser->set("enabled", Value{*body.enabled});
                  if (body.password) {
                      // The weak-password test comes before hashing, and the hash replaces the old
                      // one only in memory until update.
                      if (const auto weak = weak_password_reason(*body.password))
                          throw HttpError(400, *weak);
                      organiser->set("password_hash", password_hash(*body.password));
                  }
                  update(session, *organiser);
                  // A new password or disabling ends the organiser's cookies issued so far.
                  if (body.password || (body.enabled && !*body.enabled))
                      end_organiser_sessions(session, organiser->text("license_id"));
                  // The audit entry says whether the password changed but holds neither the
                  // password nor its hash.
                  audit_event(session, "organiser.updated", "organiser", organiser->text("license_id"),
                              Json{{"email", organiser->text("email")},
                                   {"password_changed", body.password.has_value()}});
                  session.commit();
                  return http::json_response(organiser_json(*organiser));
              })
        .summary("Update organiser account")
        .body(OrganiserAccountUpdate::model());

    app.get("/api/admin/organisers/{license_id}/desktop-credentials",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                return list_credentials(session, request.param("license_id"));
            })
        .summary("Organiser desktop credentials");

    app.post("/api/admin/organisers/{license_id}/desktop-credentials",
             [&app](const http::Request& request) {
                 // The guard runs before the body is parsed, so an outsider gets the 401 and not a
                 // validation error about the fields.
                 require_admin(app, request);
                 const auto body = parse_body<DesktopCredentialIn>(request.body_text());
                 auto session = app.database().request_session();
                 return issue_credential(session, request.param("license_id"), body.label, "developer");
             })
        .summary("Issue desktop credential")
        .body(DesktopCredentialIn::model());

    app.del("/api/admin/organisers/{license_id}/desktop-credentials/{credential_id}",
            [&app](const http::Request& request) {
                require_admin(app, request);
                auto session = app.database().request_session();
                // The id is handed on as text; revoke_credential parses it and turns a bad one
                // into a 404.
                return revoke_credential(session, request.param("license_id"), request.param("credential_id"),
                                         "developer");
            })
        .summary("Revoke desktop credential");

    // The organiser's own desktops, from the organiser's session.
    app.get("/api/admin/account/desktop-credentials",
            [&app](const http::Request& request) {
                // The licence comes from the caller's session and not from the path or body, which
                // confines the organiser to their own credentials. No valid sign-in gives 401 from
                // the guard; a signed-in developer gets 403 from organiser_of.
                const auto license_id = organiser_of(championship_admin(app, request));
                auto session = app.database().request_session();
                return list_credentials(session, license_id);
            })
        .summary("Own desktop credentials");

    app.post("/api/admin/account/desktop-credentials",
             [&app](const http::Request& request) {
                 const auto license_id = organiser_of(championship_admin(app, request));
                 const auto body = parse_body<DesktopCredentialIn>(request.body_text());
                 auto session = app.database().request_session();
                 // "organiser" is recorded in the audit entry, which sets this apart from a
                 // credential the developer issued.
                 return issue_credential(session, license_id, body.label, "organiser");
             })
        .summary("Issue own desktop credential")
        .body(DesktopCredentialIn::model());

    app.del("/api/admin/account/desktop-credentials/{credential_id}",
            [&app](const http::Request& request) {
                const auto license_id = organiser_of(championship_admin(app, request));
                auto session = app.database().request_session();
                // The licence from the session is passed beside the id from the path, so the id
                // alone does not choose what is revoked.
                return revoke_credential(session, license_id, request.param("credential_id"), "organiser");
            })
        .summary("Revoke own desktop credential");
}

} // namespace vyx::web
