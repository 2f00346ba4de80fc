/*
 * Lets administrators and organisers list user accounts, change their role and status, link them
 * to riders, decide rider claims and send messages. Each handler first works out the caller's
 * scope, either every account or those seen at the organiser's own events, and accounts outside it
 * are answered as missing. Routes that store free text run through a shared wrapper, which checks
 * the scope and turns an overlong value into a 400. Nothing commits by itself: each writing
 * handler makes its changes in one database session and commits at the end, so an error on the way
 * leaves nothing half saved.
 */
#include "web/accounts/web_user_admin.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/platform/admin_models.h"
#include "web/platform/audit_log.h"
#include "web/championship/championship_config.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;
using OJson = nlohmann::ordered_json;

namespace
{

// Used both for a missing account and for one outside the caller's scope, so the two answers
// cannot be told apart.
constexpr const char* ACCOUNT_NOT_FOUND = "A felhasználó nem található.";
constexpr const char* ADMIN_ROLE_RESERVED = "Adminisztrátori vagy versenyirodai szerepkört csak "
                                            "adminisztrátori hozzáféréssel lehet adni vagy elvenni.";

// An administrator reads every organiser's data, an operator every event's office files.
bool site_wide_role(const std::string& role)
{
    return role == "admin" || role == "operator";
}
// The refusal text in the message route spells this number out, so change both together.
constexpr std::size_t MAX_MESSAGE = 4000;

// Trims the text and turns each run of white space into one space: "  Kiss   Anna " becomes "Kiss
// Anna". A space is only remembered when seen and written before the next visible character, which
// is why none is left at the end.
std::string collapse_blanks(const std::string& text)
{
    std::string out;
    bool blank = false;
    // The unsigned type is needed because std::isspace is undefined for negative values, which
    // bytes of accented UTF-8 letters can be in a plain char.
    for (unsigned char c : text) {
        if (std::isspace(c)) {
            // White space before the first visible character is forgotten, because the output is
            // still empty.
            blank = !out.empty();
            continue;
        }
        if (blank)
            out.push_back(' ');
        blank = false;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// An unset time stays in the answer as null, so clients find the key in every row.
OJson time_or_null(const std::optional<common::UtcTime>& time)
{
    return time ? OJson(championship::iso_time(*time)) : OJson(nullptr);
}

std::int64_t path_id(const http::Request& request, const std::string& name)
{
    return parse_path_integer(request.param(name), name);
}

// A free JSON object body; anything else is refused as the request models refuse it.
nlohmann::json object_body(const http::Request& request)
{
    return parse_object_body(request.body_text());
}

// Reads a field leniently: missing and null both give an empty string, and a value that is not a
// string gives its JSON text. A licence number sent as the number 1234 is therefore read as
// "1234". Handlers detect absent fields by testing for empty text.
std::string body_text(const nlohmann::json& body, const char* key)
{
    // The presence test must come first, since reading a missing key of a const JSON object is
    // undefined.
    if (!body.contains(key) || body[key].is_null())
        return {};
    const auto& value = body[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

Record account_or_404(Session& session, std::int64_t id)
{
    auto account = find(session, "user_accounts", Value{id});
    if (!account)
        throw HttpError(404, ACCOUNT_NOT_FOUND);
    return *account;
}

// Shared by the workspace and the send route, so a message just sent has the same shape as one
// read back later.
OJson message_payload(const Record& message)
{
    OJson out;
    out["id"] = message.integer("id");
    out["account_id"] = message.integer("account_id");
    out["sender"] = message.text("sender");
    out["message"] = message.text("message");
    out["created_at"] = time_or_null(message.optional_time("created_at"));
    return out;
}

// The ordered JSON type keeps keys in the order the handlers add them.
http::Response answer(const OJson& value)
{
    return http::json_text_response(common::dumps(value));
}

// The accounts an organiser's desktop may see: those that did something at one of its events (a
// payment, a change request or a prize invoice). A licence number proves nothing: the organiser writes
// start lists and invoices, and can name any rider in them.
std::set<std::int64_t> organiser_account_ids(Session& session, const std::string& license_id)
{
    // UNION drops duplicates, so an account that both paid and asked for a change appears once.
    // Each branch leaves out rows without an account, because the loop below expects an integer in
    // every row.
    static const std::string QUERY =
        "SELECT t.account_id FROM simplepay_transactions t JOIN events e ON e.id = t.event_id "
        "WHERE e.owner_license_id = :p0 AND t.account_id IS NOT NULL "
        "UNION SELECT r.account_id FROM entry_change_requests r JOIN events e ON e.id = r.event_id "
        "WHERE e.owner_license_id = :p1 AND r.account_id IS NOT NULL "
        "UNION SELECT p.account_id FROM prize_invoices p JOIN events e ON e.id = p.event_id "
        "WHERE e.owner_license_id = :p2 AND p.account_id IS NOT NULL";
    // One value for each placeholder :p0 to :p2, all the same licence. A further branch in the
    // query needs a further value here.
    std::vector<Value> values(3, Value{license_id});
    std::set<std::int64_t> ids;
    for (const auto& row : session.query(QUERY, values, {ColumnKind::integer}))
        ids.insert(std::get<std::int64_t>(row[0]));
    return ids;
}

// Who administers accounts here: an administrator-type caller every account, an organiser's desktop
// only the accounts of its own events.
struct AccountScope
{
    // The defaults give the widest scope: with this flag off, ids is not looked at. With it on, an
    // empty set covers no account at all.
    bool organiser = false;
    std::set<std::int64_t> ids;

    bool covers(std::int64_t id) const { return !organiser || ids.count(id) > 0; }
};

// Depends entirely on sync_access to identify the caller: whatever source it returns other than
// "organiser" receives the full scope. The organiser's accounts are collected anew for each
// request, so a payment made a moment ago already counts.
AccountScope account_scope(App& app, const http::Request& request, Session& session)
{
    const auto identity = sync_access(app, request, session);
    if (identity.source != "organiser")
        return {};
    return {true, organiser_account_ids(session, identity.license_id)};
}

// The account when the caller's scope covers it; another organiser's account is as unknown as a
// missing one.
Record scoped_account(Session& session, const AccountScope& scope, std::int64_t id)
{
    // The scope is tested before the lookup, so an organiser gets the same 404 whether or not the
    // id exists.
    if (!scope.covers(id))
        throw HttpError(404, ACCOUNT_NOT_FOUND);
    return account_or_404(session, id);
}

// Runs a writing route on an account in the caller's scope; a value longer than its column is
// refused in Hungarian, nothing written.
template <class F>
http::Response writing(App& app, const http::Request& request, std::int64_t account_id, F&& body)
{
    // The session lives here and is lent to the body, which must commit it itself. Only the body
    // is inside the try block, as the checks before it store nothing.
    auto session = app.database().request_session();
    const auto scope = account_scope(app, request, session);
    scoped_account(session, scope, account_id);
    try {
        return body(session);
    } catch (const ColumnTooLong& error) {
        throw HttpError(400, "Túl hosszú érték (" + error.column() + "): legfeljebb " +
                                 std::to_string(error.limit()) + " karakter lehet.");
    }
}

// Finds a link by account and rider key, so one account has one link per key through this path.
// The caller chooses what happens to an active link: the administrator's form overwrites it, an
// approval leaves it alone. Links that are not active are refreshed and activated in both cases.
// It does not commit, so callers can save other changes along with it.
Record upsert_link(Session& session, std::int64_t account_id, const std::string& key, const std::string& name,
                   const std::string& license_no, const char* source, bool update_existing)
{
    auto existing = select(session, "account_rider_links",
                           {{"account_id", Value{account_id}}, {"rider_key", Value{key}}}, {}, 1);
    if (!existing.empty()) {
        auto& link = existing.front();
        // A link waiting for approval is activated by the approval; an active one stays as it is.
        if (!update_existing && link.text("status") == "active")
            return link;
        link.set("rider_name", name).set("license_no", license_no);
        // The normalized name is derived from rider_name and has to be written whenever that is,
        // or the two would drift apart.
        link.set("normalized_name", normalized_rider_name(name))
            .set("status", "active")
            .set("source", source);
        update(session, link);
        return link;
    }
    Record link("account_rider_links");
    link.set("account_id", account_id).set("rider_key", key).set("rider_name", name);
    link.set("license_no", license_no).set("normalized_name", normalized_rider_name(name));
    link.set("status", "active").set("source", source);
    return insert(session, std::move(link));
}

} // namespace

// Brings spellings that differ in case or spacing to one form: " KISS  Anna" and "Kiss Anna" both
// give "kiss anna". Accents and word order are kept, so those still make a difference.
std::string normalized_rider_name(const std::string& name)
{
    return collapse_blanks(common::to_lower(name));
}

// The handlers hold the application by reference, so it must outlive them.
void register_web_user_admin_routes(App& app)
{
    app.get("/api/admin/users",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto scope = account_scope(app, request, session);
                // All identities are read once and grouped by account, which avoids a query for
                // each listed account. The set also removes repeated providers and sorts their
                // names.
                std::map<std::int64_t, std::set<std::string>> providers;
                for (const auto& identity : select(session, "oauth_identities"))
                    providers[identity.integer("account_id")].insert(identity.text("provider"));
                auto accounts = OJson::array();
                // Sorted by name, with the e-mail address deciding between equal names. The scope
                // is applied row by row afterwards, so the order is the same for every kind of
                // caller.
                for (const auto& account :
                     select(session, "user_accounts", {}, {{"display_name"}, {"email"}})) {
                    if (!scope.covers(account.integer("id")))
                        continue;
                    OJson row;
                    row["id"] = account.integer("id");
                    row["display_name"] = account.text("display_name");
                    row["email"] = account.text("email");
                    row["role"] = account.text("role");
                    row["status"] = account.text("status");
                    const auto verified = account.optional_time("email_verified_at");
                    row["email_verified"] = verified.has_value();
                    row["email_verified_at"] = time_or_null(verified);
                    row["last_login_at"] = time_or_null(account.optional_time("last_login_at"));
                    row["created_at"] = time_or_null(account.optional_time("created_at"));
                    // Looking up an account without an identity adds an empty set, so its
                    // login_providers becomes an empty array and not null.
                    const auto& names = providers[account.integer("id")];
                    row["login_providers"] = OJson(std::vector<std::string>(names.begin(), names.end()));
                    accounts.push_back(std::move(row));
                }
                return answer(OJson{{"accounts", std::move(accounts)}});
            })
        .summary("Admin Users");

    // Collects what an administrator needs to handle one account: its rider links, its claims and
    // the message thread. The scope is checked before any of these are read.
    app.get("/api/admin/users/{account_id}/workspace",
            [&app](const http::Request& request) {
                const auto id = path_id(request, "account_id");
                auto session = app.database().request_session();
                const auto account = scoped_account(session, account_scope(app, request, session), id);
                OJson out;
                out["account"] = {{"id", id},
                                  {"display_name", account.text("display_name")},
                                  {"email", account.text("email")},
                                  {"role", account.text("role")},
                                  {"status", account.text("status")}};
                auto links = OJson::array();
                // The id settles the order of links with the same rider name, so the list does not
                // shuffle between calls. Claims and messages use it the same way for equal times.
                for (const auto& link : select(session, "account_rider_links", {{"account_id", Value{id}}},
                                               {{"rider_name"}, {"id"}}))
                    links.push_back({{"id", link.integer("id")},
                                     {"rider_key", link.text("rider_key")},
                                     {"rider_name", link.text("rider_name")},
                                     {"license_no", link.text("license_no")},
                                     {"status", link.text("status")}});
                auto claims = OJson::array();
                for (const auto& claim : select(session, "rider_profile_claims", {{"account_id", Value{id}}},
                                                {{"created_at", true}, {"id", true}}))
                    claims.push_back({{"id", claim.integer("id")},
                                      {"rider_name", claim.text("rider_name")},
                                      {"license_no", claim.text("license_no")},
                                      {"club", claim.text("club")},
                                      {"status", claim.text("status")},
                                      {"created_at", time_or_null(claim.optional_time("created_at"))}});
                auto messages = OJson::array();
                for (const auto& message :
                     select(session, "user_messages", {{"account_id", Value{id}}}, {{"created_at"}, {"id"}}))
                    messages.push_back(message_payload(message));
                out["links"] = std::move(links);
                out["claims"] = std::move(claims);
                out["messages"] = std::move(messages);
                return answer(out);
            })
        .summary("Admin User Workspace");

    // Adds a link by hand. Sending the same key again changes the existing link, while another key
    // creates a second one.
    app.post("/api/admin/users/{account_id}/links",
             [&app](const http::Request& request) {
                 const auto id = path_id(request, "account_id");
                 // The body is parsed before a session is opened, so malformed JSON is refused
                 // without touching the database.
                 const auto body = object_body(request);
                 return writing(app, request, id, [&](Session& session) {
                     // Both values are cleaned before the empty test, so a name made of blanks is
                     // refused as missing.
                     const auto name = collapse_blanks(body_text(body, "rider_name"));
                     const auto license_no = collapse_blanks(body_text(body, "license_no"));
                     if (name.empty() || license_no.empty())
                         throw HttpError(400, "A lovas neve és igazolási száma kötelező.");
                     // Without an explicit key the licence number makes one: " 12  34 " is first
                     // reduced to "12 34" and gives "license:12 34". Differences in spacing
                     // therefore do not create a second link.
                     auto key = common::trim(body_text(body, "rider_key"));
                     if (key.empty())
                         key = common::trim("license:" + license_no);
                     // The true argument lets an administrator correct the name or licence number
                     // of a link that is already active.
                     const auto link = upsert_link(session, id, key, name, license_no, "admin", true);
                     session.commit();
                     return answer(OJson{{"id", link.integer("id")}});
                 });
             })
        .summary("Admin User Add Link");

    // Needs no handling of overlong values, since it stores none, and so checks the scope itself
    // instead of going through the wrapper.
    app.del("/api/admin/users/{account_id}/links/{link_id}",
            [&app](const http::Request& request) {
                const auto id = path_id(request, "account_id");
                const auto link_id = path_id(request, "link_id");
                auto session = app.database().request_session();
                scoped_account(session, account_scope(app, request, session), id);
                const auto link = find(session, "account_rider_links", Value{link_id});
                // The scope check covers only the account in the path. Without this comparison, a
                // link id belonging to another account could be deleted through an account the
                // caller may manage.
                if (!link || link->integer("account_id") != id)
                    throw HttpError(404, "A lovaskapcsolat nem található.");
                remove(session, "account_rider_links", Value{link_id});
                session.commit();
                return answer(OJson{{"deleted", true}});
            })
        .summary("Admin User Delete Link");

    // Records the decision on a rider claim, and an approval also creates or activates the
    // matching link.
    app.patch("/api/admin/users/{account_id}/claims/{claim_id}",
              [&app](const http::Request& request) {
                  const auto id = path_id(request, "account_id");
                  const auto claim_id = path_id(request, "claim_id");
                  const auto body = object_body(request);
                  return writing(app, request, id, [&](Session& session) {
                      auto claim = find(session, "rider_profile_claims", Value{claim_id});
                      // The claim must belong to the account in the path, because only that
                      // account was checked against the scope.
                      if (!claim || claim->integer("account_id") != id)
                          throw HttpError(404, "Az igénylés nem található.");
                      const auto status = body_text(body, "status");
                      // Only the two final decisions are accepted, so a claim cannot be set back
                      // to waiting through this route.
                      if (status != "approved" && status != "rejected")
                          throw HttpError(400, "Érvénytelen döntés.");
                      claim->set("status", status).set("decided_at", Value{session.clock().now_utc()});
                      update(session, *claim);
                      // The link is built from the stored claim and not from the request, so the
                      // approver cannot alter the rider on the way. The false argument keeps an
                      // already active link, with its name and source, as it was.
                      if (status == "approved")
                          upsert_link(session, id, claim->text("rider_key"), claim->text("rider_name"),
                                      claim->text("license_no"), "admin_approved", false);
                      // Claim and link are committed together. If a value is too long for the
                      // link, the exception comes before this line and the claim stays undecided
                      // as well.
                      session.commit();
                      return answer(OJson{{"id", claim_id}, {"status", status}});
                  });
              })
        .summary("Admin User Decide Claim");

    // Adds a message to the account's thread. The sender is stored as "admin" for organisers too,
    // so the thread does not tell the two apart.
    app.post("/api/admin/users/{account_id}/messages",
             [&app](const http::Request& request) {
                 const auto id = path_id(request, "account_id");
                 const auto body = object_body(request);
                 return writing(app, request, id, [&](Session& session) {
                     const auto text = common::trim(body_text(body, "message"));
                     // Measured after trimming, so blanks around the text do not count towards the
                     // limit, and a message of blanks alone has length 0 and is refused.
                     const auto length = utf8_length(text);
                     if (length < 1 || length > MAX_MESSAGE)
                         throw HttpError(400, "Az üzenet 1–4000 karakter lehet.");
                     Record message("user_messages");
                     message.set("account_id", id).set("sender", "admin").set("message", text);
                     // The answer is built from the record that insert returns, because the id is
                     // not known before.
                     const auto stored = insert(session, std::move(message));
                     session.commit();
                     return answer(message_payload(stored));
                 });
             })
        .summary("Admin User Send Message");

    // Sets role and status together; the body model carries both. Disabling an account also ends
    // its sessions.
    app.patch("/api/admin/users/{account_id}",
              [&app](const http::Request& request) {
                  const auto id = path_id(request, "account_id");
                  const auto body = parse_body<UserAdminUpdate>(request.body_text());
                  auto session = app.database().request_session();
                  const auto scope = account_scope(app, request, session);
                  auto account = scoped_account(session, scope, id);
                  // Copied before the record is overwritten below, because both the role check and
                  // the audit entry need the old values.
                  const auto previous_role = account.text("role");
                  const auto previous_status = account.text("status");
                  // Roles that reach past one organiser's events: only the administrator scope gives them.
                  if (scope.organiser && previous_role != body.role &&
                      (site_wide_role(body.role) || site_wide_role(previous_role)))
                      throw HttpError(403, ADMIN_ROLE_RESERVED);
                  account.set("role", body.role).set("status", body.status);
                  update(session, account);
                  // Session lookup already turns away accounts that are not active. Deleting the
                  // rows matters later: if the account is enabled again, old cookies do not come
                  // back to life and the user has to sign in anew.
                  if (body.status == "disabled")
                      remove_where(session, "user_sessions", {{"account_id", Value{id}}});
                  // Written through the same session and before the commit, so that the entry and
                  // the change it describes belong together. It keeps the old role and status,
                  // which the account row no longer holds.
                  audit_event(
                      session, "user.permissions_updated", "user_account", std::to_string(id),
                      common::Json{{"email", account.text("email")},
                                   {"previous", {{"role", previous_role}, {"status", previous_status}}},
                                   {"role", body.role},
                                   {"status", body.status}});
                  session.commit();
                  // Built from the updated record in memory, so the client sees the new role and
                  // status without reading the list again. Unlike a list row, it leaves out the
                  // login providers and the time of verification.
                  OJson out;
                  out["id"] = id;
                  out["display_name"] = account.text("display_name");
                  out["email"] = account.text("email");
                  out["role"] = account.text("role");
                  out["status"] = account.text("status");
                  out["email_verified"] = account.optional_time("email_verified_at").has_value();
                  out["last_login_at"] = time_or_null(account.optional_time("last_login_at"));
                  out["created_at"] = time_or_null(account.optional_time("created_at"));
                  return answer(out);
              })
        .summary("Admin User Update")
        .body(UserAdminUpdate::model());
}

} // namespace vyx::web
