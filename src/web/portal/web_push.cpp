#include "web/portal/web_push.h"

#include <chrono>
#include <memory>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "http/client.h"
#include "web/accounts/user_accounts.h"
#include "web/portal/portal_http.h"
#include "web/portal/portal_models.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::portal
{

namespace http = vyx::http;

namespace
{

// The origin of an endpoint: scheme and authority, what the push service checks as "aud".
std::string endpoint_origin(const std::string& endpoint)
{
    const auto scheme_end = endpoint.find("://");
    if (scheme_end == std::string::npos)
        return endpoint;
    const auto path = endpoint.find('/', scheme_end + 3);
    return path == std::string::npos ? endpoint : endpoint.substr(0, path);
}

// The operator's contact address for the VAPID subject: the reply-to address, else the sender.
std::string contact_subject(const Settings& settings)
{
    auto address = common::trim(settings.mail_reply_to);
    if (address.empty())
        address = common::trim(settings.mail_from);
    if (const auto open = address.find('<'); open != std::string::npos) {
        const auto close = address.find('>', open);
        address = address.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    if (address.empty())
        address = "webmaster@localhost";
    return "mailto:" + address;
}

http::HttpClient& push_client(App& app)
{
    auto service = app.shared_service("web_push_client", [] {
        http::ClientOptions options;
        return std::static_pointer_cast<void>(std::make_shared<http::HttpClient>(options));
    });
    return *static_cast<http::HttpClient*>(service.get());
}

} // namespace

VapidKeyPair ensure_vapid_keys(const Settings& settings, Session& session)
{
    const auto stored_public = setting_text(session, VAPID_PUBLIC_KEY_SETTING, "");
    const auto stored_private = setting_text(session, VAPID_PRIVATE_KEY_SETTING, "");
    if (!stored_public.empty() && !stored_private.empty()) {
        VapidKeyPair pair;
        pair.public_point = common::base64url_decode(stored_public);
        pair.private_pkcs8 = common::base64url_decode(decrypt_secret(settings, stored_private));
        return pair;
    }
    auto pair = make_vapid_key_pair();
    session.take_sqlite_write_lock();
    const auto sealed =
        encrypt_secret(settings, common::base64url_encode(pair.private_pkcs8, false), session.clock());
    set_setting_text(session, VAPID_PUBLIC_KEY_SETTING, common::base64url_encode(pair.public_point, false));
    set_setting_text(session, VAPID_PRIVATE_KEY_SETTING, sealed);
    session.commit();
    return pair;
}

std::vector<std::int64_t> office_account_ids(Session& session)
{
    std::vector<std::int64_t> ids;
    for (const auto& row : session.query(
             "SELECT id FROM user_accounts WHERE status = :p0 AND role IN (:p1, :p2) "
             "ORDER BY id",
             {Value{std::string("active")}, Value{std::string("operator")}, Value{std::string("admin")}},
             {ColumnKind::integer}))
        ids.push_back(std::get<std::int64_t>(row.front()));
    return ids;
}

void notify_accounts(App& app, Session& session, const std::vector<std::int64_t>& account_ids,
                     const std::string& title, const std::string& body, const std::string& url,
                     const std::string& tag)
{
    if (account_ids.empty())
        return;
    try {
        std::vector<Record> subscriptions;
        for (const auto id : account_ids) {
            for (auto& subscription :
                 select(session, "web_push_subscriptions", {{"account_id", Value{id}}}, {{"id"}}))
                subscriptions.push_back(std::move(subscription));
        }
        if (subscriptions.empty())
            return;
        VapidKeyPair keys;
        try {
            keys = ensure_vapid_keys(app.settings(), session);
        } catch (const std::exception&) {
            return;
        }
        nlohmann::ordered_json payload;
        payload["title"] = title;
        payload["body"] = body;
        payload["url"] = url;
        payload["tag"] = tag;
        const auto text = common::dumps(payload);
        const auto subject = contact_subject(app.settings());
        const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                                 (session.clock().now_utc() + std::chrono::hours(12)).time_since_epoch())
                                 .count();
        std::vector<std::int64_t> gone;
        for (const auto& subscription : subscriptions) {
            try {
                const auto endpoint = subscription.text("endpoint");
                const auto message =
                    encrypt_push_payload(text, subscription.text("p256dh"), subscription.text("auth"));
                http::ClientRequest request;
                request.method = "POST";
                request.url = endpoint;
                request.body.assign(message.begin(), message.end());
                request.headers.add("Content-Type", "application/octet-stream");
                request.headers.add("Content-Encoding", "aes128gcm");
                request.headers.add("TTL", std::to_string(PUSH_TTL_SECONDS));
                request.headers.add("Authorization",
                                    vapid_authorization(keys, endpoint_origin(endpoint), subject, expires));
                request.total_timeout = std::chrono::seconds(10);
                request.throw_on_error_status = false;
                const auto answer = push_client(app).send(request);
                if (answer.status == 404 || answer.status == 410)
                    gone.push_back(subscription.integer("id"));
            } catch (const std::exception&) {
                // One unreachable or refusing push service loses only this message.
            }
        }
        if (gone.empty())
            return;
        // No write lock is held while the push services answer.
        session.take_sqlite_write_lock();
        for (const auto id : gone)
            remove(session, "web_push_subscriptions", Value{id});
        session.commit();
    } catch (const std::exception&) {
        session.rollback();
    }
}

void notify_office_change_request(App& app, std::int64_t request_id, const std::string& event_name,
                                  const std::string& requester_name)
{
    after_answer(app, [&app, request_id, event_name, requester_name](Session& session) {
        const auto id = std::to_string(request_id);
        notify_accounts(app, session, office_account_ids(session), "Új nevezésmódosítási kérelem",
                        requester_name + " – " + event_name, "/kezelo?request=" + id, "change-request-" + id);
    });
}

void notify_office_profile_claim(App& app, std::int64_t claim_id, const std::string& account_name,
                                 const std::string& rider_name, const std::string& license_no)
{
    after_answer(app, [&app, claim_id, account_name, rider_name, license_no](Session& session) {
        const auto id = std::to_string(claim_id);
        notify_accounts(app, session, office_account_ids(session), "Új lovasprofil-igénylés",
                        account_name + ": " + rider_name + " · " + license_no, "/kezelo?profile-claim=" + id,
                        "profile-claim-" + id);
    });
}

void notify_profile_claim_decision(App& app, std::int64_t account_id, std::int64_t claim_id,
                                   const std::string& rider_name, const std::string& status)
{
    after_answer(app, [&app, account_id, claim_id, rider_name, status](Session& session) {
        const bool approved = status == "approved";
        notify_accounts(
            app, session, {account_id},
            approved ? "Lovasprofil jóváhagyva" : "Lovasprofil-igénylés elutasítva",
            rider_name + (approved ? " profilja hozzád lett kapcsolva." : " profilja nem lett jóváhagyva."),
            "/fiokom#riders", "profile-claim-decision-" + std::to_string(claim_id));
    });
}

void register_push_routes(App& app)
{
    app.add(RouteGroup::portal, "GET", "/api/app/push/public-key",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                require_account(request, session);
                try {
                    const auto keys = ensure_vapid_keys(app.settings(), session);
                    return json_answer(
                        OJson{{"public_key", common::base64url_encode(keys.public_point, false)}});
                } catch (const UserError& error) {
                    throw HttpError(503, error.what());
                }
            })
        .summary("Push Public Key");

    app.add(RouteGroup::portal, "POST", "/api/app/push/subscribe",
            [&app](const http::Request& request) {
                const auto body = parse_body<PushSubscriptionIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                auto existing =
                    select(session, "web_push_subscriptions", {{"endpoint", Value{body.endpoint}}}, {}, 1);
                Record subscription = existing.empty() ? Record("web_push_subscriptions") : existing.front();
                subscription.set("account_id", account.integer("id"))
                    .set("endpoint", body.endpoint)
                    .set("p256dh", body.p256dh)
                    .set("auth", body.auth);
                auto agent = request.header("User-Agent").value_or("");
                // Cut by characters, not bytes, so that no code point is split.
                if (utf8_length(agent) > 500) {
                    std::string cut;
                    std::size_t count = 0;
                    for (std::size_t i = 0; i < agent.size() && count < 500; ++count) {
                        std::size_t step = 1;
                        const auto c = static_cast<unsigned char>(agent[i]);
                        step = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
                        cut.append(agent, i, step);
                        i += step;
                    }
                    agent = cut;
                }
                subscription.set("user_agent", agent).set("updated_at", Value{session.clock().now_utc()});
                if (existing.empty())
                    insert(session, std::move(subscription));
                else
                    update(session, subscription);
                session.commit();
                return json_answer(OJson{{"subscribed", true}});
            })
        .summary("Push Subscribe")
        .body(PushSubscriptionIn::model());

    app.add(RouteGroup::portal, "DELETE", "/api/app/push/subscribe",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                remove_where(
                    session, "web_push_subscriptions",
                    {{"account_id", Value{account.integer("id")}},
                     {"endpoint", Value{std::string(request.query_param("endpoint").value_or(""))}}});
                session.commit();
                return json_answer(OJson{{"subscribed", false}});
            })
        .summary("Push Unsubscribe");
}

} // namespace vyx::web::portal
