/*
 * Registers two administrative routes that send mail during the request and answer after send_mail
 * has returned. Both check access first, then refuse an incomplete SMTP configuration with 400,
 * and report a failed sending as 502. The same database session serves the configuration check and
 * the sending, so stored mail settings apply to both. The rider route also checks the caller's
 * right to the event.
 */
#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/accounts/mail.h"
#include "web/events_admin/finance_access.h"
#include "web/platform/admin_models.h"
#include "web/operations/mail_routes.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

const char* const MAIL_INCOMPLETE = "Az SMTP-beállítás még nem teljes.";

} // namespace

void register_mail_routes(App& app)
{
    app.post("/api/admin/smtp/test",
             [&app](const http::Request& request) {
                 // The administrator check comes before the body is parsed, so a caller without
                 // access learns nothing about the expected fields.
                 require_admin(app, request);
                 const auto body = parse_body<SmtpTestIn>(request.body_text());
                 auto session = app.database().request_session();
                 if (!mail_configured(app.settings(), &session))
                     throw HttpError(400, MAIL_INCOMPLETE);
                 // The try covers the sending alone, so the 400 above is not turned into a 502.
                 try {
                     send_mail(app.settings(), body.recipient, "VYX Kavro – SMTP tesztlevél",
                               "A VYX Kavro levélküldése megfelelően működik.",
                               "<p>A <strong>VYX Kavro</strong> levélküldése megfelelően működik.</p>",
                               &session);
                 } catch (const std::exception& error) {
                     throw HttpError(502, std::string("A tesztlevél küldése sikertelen: ") + error.what());
                 }
                 return http::json_response({{"sent", true}, {"recipient", body.recipient}});
             })
        .summary("Send SMTP test mail")
        .body(SmtpTestIn::model());

    app.post("/api/admin/rider-emails/send",
             [&app](const http::Request& request) {
                 auto session = app.database().request_session();
                 // Establishes who is calling; the identity it returns is what the ownership check
                 // below compares with the event.
                 const auto identity = sync_access(app, request, session);
                 const auto body = parse_body<RiderEmailSendIn>(request.body_text());
                 // Another organiser's event is refused before the mail settings are read.
                 // An event without owner passes: a mail writes nothing to it.
                 auto event = find(session, tables::EVENTS, body.event_id);
                 try {
                     require_event_owner(session, event, identity, UnownedEvent::pass);
                 } catch (const HttpError&) {
                     // Whatever HttpError the ownership check raises, the caller gets this one
                     // status and text, so the original reason is not passed on.
                     throw HttpError(403, "Ehhez a versenyhez nincs küldési jogosultság.");
                 }
                 if (!mail_configured(app.settings(), &session))
                     throw HttpError(400, MAIL_INCOMPLETE);
                 try {
                     // Only the subject is trimmed; the text and HTML bodies go out as the client
                     // composed them.
                     send_mail(app.settings(), body.recipient, common::trim(body.subject), body.text,
                               body.html, &session);
                 } catch (const std::exception& error) {
                     throw HttpError(502, std::string("Az e-mail küldése sikertelen: ") + error.what());
                 }
                 // Taken after send_mail has returned, so the time marks a completed hand-over and
                 // not the arrival of the request.
                 const auto sent_at = common::utc_iso(session.clock().now_utc());
                 // The sender address comes from the effective SMTP configuration, not from the
                 // request body, so the client can record which address was used.
                 const auto sender = smtp_configuration(app.settings(), &session).from_email;
                 return http::json_response({{"sent", true},
                                             {"recipient", body.recipient},
                                             {"event_id", body.event_id},
                                             {"rider_name", body.rider_name},
                                             {"message_type", body.message_type},
                                             {"sent_at", sent_at},
                                             {"sender", sender}});
             })
        .summary("Send rider e-mail")
        .body(RiderEmailSendIn::model());
}

} // namespace vyx::web
